// The pages' client module as a package: `npm pack` takes the module and its
// declarations, and the declarations name every export of the module.
'use strict';

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const carpeta = path.join(__dirname, '..', '..', 'cliente-web');

async function principal() {
  const r = childProcess.spawnSync('npm', ['pack', '--dry-run', '--json'], {cwd: carpeta, encoding: 'utf8', timeout: 60000});
  assert.equal(r.status, 0, 'npm pack: ' + r.stderr);
  const archivos = JSON.parse(r.stdout)[0].files.map((f) => f.path).sort();
  assert.deepEqual(archivos, ['index.d.ts', 'index.js', 'package.json']);

  const m = await import(path.join(carpeta, 'index.js'));
  const declaraciones = fs.readFileSync(path.join(carpeta, 'index.d.ts'), 'utf8');
  for (const nombre of Object.keys(m)) {
    assert.match(declaraciones, new RegExp('export (class|function|const) ' + nombre + '\\b'), 'falta declarar ' + nombre);
  }
  console.log('Bien: ' + Object.keys(m).length + ' exportaciones declaradas.');
}

principal().catch((e) => {
  console.error(e && e.stack ? e.stack : e);
  process.exit(1);
});
