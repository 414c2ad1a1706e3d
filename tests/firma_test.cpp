// Signature checking against outside vectors, and SHA-256.
#include <gtest/gtest.h>
#include <sodium.h>

#include "actualizacion/firma.h"
#include "ayuda.h"
#include "base/json.h"
#include "procesos.h"

using namespace pdv;

namespace {

const char* wycheproof = "/usr/share/gocode/src/github.com/cloudflare/circl/sign/ed25519/testdata/wycheproof_Ed25519.json";

std::string deHex(std::string_view h) {
    std::string r;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) r += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
    return r;
}

const json::Valor* miembro(const json::Valor& v, std::string_view clave) {
    for (const auto& [k, x] : v.miembros)
        if (k == clave) return &x;
    return nullptr;
}

}  // namespace

// RFC 8032, section 7.1: the key comes from the seed, the signature is the
// published one byte for byte, and it verifies; any change to it does not.
TEST(Firma, VectoresDelRfc8032) {
    struct Vector {
        const char* semilla;
        const char* publica;
        const char* mensaje;
        const char* firma;
    } vectores[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
        {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
         "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
         "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
    };
    ASSERT_GE(sodium_init(), 0);
    for (const auto& v : vectores) {
        SCOPED_TRACE(v.publica);
        std::string semilla = deHex(v.semilla), publica = deHex(v.publica), mensaje = deHex(v.mensaje),
                    firma = deHex(v.firma);
        unsigned char pk[32], sk[64];
        crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(semilla.data()));
        EXPECT_EQ(aHex(std::string(reinterpret_cast<char*>(pk), 32)), v.publica);
        EXPECT_EQ(aHex(firmar(std::string(reinterpret_cast<char*>(sk), 64), mensaje)), v.firma);
        EXPECT_TRUE(firmaValida(publica, firma, mensaje));

        for (std::size_t i : {std::size_t{0}, std::size_t{31}, std::size_t{32}, std::size_t{63}}) {
            std::string otra = firma;
            otra[i] = static_cast<char>(otra[i] ^ 0x01);
            EXPECT_FALSE(firmaValida(publica, otra, mensaje)) << "byte " << i;
        }
        EXPECT_FALSE(firmaValida(publica, firma, mensaje + "x"));
        EXPECT_FALSE(firmaValida(publica, firma.substr(0, 63), mensaje));
        EXPECT_FALSE(firmaValida(publica, firma + "x", mensaje));
        EXPECT_FALSE(firmaValida(publica.substr(0, 31), firma, mensaje));
        EXPECT_FALSE(firmaValida("", firma, mensaje));
    }
}

// Project Wycheproof's Ed25519 vectors: every valid signature verifies and
// every invalid one (malleable S, non-canonical points, wrong lengths...) is refused.
TEST(Firma, VectoresWycheproof) {
    std::string texto = prueba::leer(prueba::rutaNativa(wycheproof));
    ASSERT_FALSE(texto.empty()) << "falta " << wycheproof << " (paquete golang-github-cloudflare-circl-dev)";
    auto raiz = json::analizar(texto);
    ASSERT_TRUE(raiz.ok()) << raiz.error().texto();
    int validas = 0, invalidas = 0;
    for (const auto& grupo : miembro(*raiz, "testGroups")->lista) {
        std::string publica = deHex(miembro(*miembro(grupo, "key"), "pk")->texto);
        for (const auto& t : miembro(grupo, "tests")->lista) {
            const std::string& resultado = miembro(t, "result")->texto;
            bool buena = firmaValida(publica, deHex(miembro(t, "sig")->texto), deHex(miembro(t, "msg")->texto));
            if (resultado == "valid") {
                ++validas;
                EXPECT_TRUE(buena) << "tcId " << miembro(t, "tcId")->entero;
            } else {
                ++invalidas;
                EXPECT_FALSE(buena) << "tcId " << miembro(t, "tcId")->entero << " (" << resultado << ")";
            }
        }
    }
    EXPECT_EQ(validas + invalidas, miembro(*raiz, "numberOfTests")->entero);
    EXPECT_GT(validas, 0);
    EXPECT_GT(invalidas, 0);
}

TEST(Firma, Sha256EnPedazos) {
    struct Caso {
        std::string datos, huella;
    } casos[] = {
        // FIPS 180-2 examples.
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : casos) {
        Sha256 entero;
        entero.agregar(c.datos);
        EXPECT_EQ(entero.hex(), c.huella);
        // Pieces of odd sizes give the same digest.
        Sha256 partido;
        for (std::size_t i = 0, n = 1; i < c.datos.size(); i += n, n = n * 3 % 1000 + 1)
            partido.agregar(std::string_view(c.datos).substr(i, n));
        EXPECT_EQ(partido.hex(), c.huella);
        HuellaEnParalelo paralela;
        for (std::size_t i = 0, n = 1; i < c.datos.size(); i += n, n = n * 7 % 300000 + 1)
            paralela.agregar(std::string_view(c.datos).substr(i, n));
        EXPECT_EQ(paralela.hex(), c.huella);
    }

    // Around the size of the blocks handed to the hashing thread.
    const std::size_t mega = 1 << 20;
    for (std::size_t largo : {mega - 1, mega, mega + 1, 3 * mega, 7 * mega + 12345}) {
        std::string datos(largo, '\0');
        for (std::size_t i = 0; i < largo; ++i) datos[i] = static_cast<char>((i * 2654435761u) >> 13);
        Sha256 una;
        una.agregar(datos);
        HuellaEnParalelo paralela;
        paralela.agregar(std::string_view(datos).substr(0, 1000));
        paralela.agregar(std::string_view(datos).substr(1000));
        EXPECT_EQ(paralela.hex(), una.hex()) << largo;
    }
    HuellaEnParalelo nada;  // nothing given, and never asked: ends cleanly
}

// Every length around the block and padding boundaries, in pieces of every
// size, against libsodium's own SHA-256.
TEST(Firma, Sha256IgualQueLibsodium) {
    ASSERT_GE(sodium_init(), 0);
    std::string datos(70000, '\0');
    for (std::size_t i = 0; i < datos.size(); ++i) datos[i] = static_cast<char>((i * 2654435761u) >> 11);
    auto deSodio = [](std::string_view d) {
        unsigned char h[32];
        crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>(d.data()), d.size());
        return aHex(std::string_view(reinterpret_cast<char*>(h), 32));
    };
    std::vector<std::size_t> largos;
    for (std::size_t n = 0; n <= 260; ++n) largos.push_back(n);
    for (std::size_t n : {1000u, 4095u, 4096u, 4097u, 65535u, 70000u}) largos.push_back(n);
    for (std::size_t n : largos) {
        std::string_view d = std::string_view(datos).substr(0, n);
        for (std::size_t pedazo : {std::size_t{1}, std::size_t{7}, std::size_t{63}, std::size_t{64}, std::size_t{65},
                                   std::size_t{1000}, n + 1}) {
            Sha256 h;
            for (std::size_t i = 0; i < n; i += pedazo) h.agregar(d.substr(i, pedazo));
            ASSERT_EQ(h.hex(), deSodio(d)) << "largo " << n << ", pedazos de " << pedazo;
        }
    }
}
