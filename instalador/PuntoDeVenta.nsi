; Installer of the cash-register program, per user and without administrator
; rights, so that the update run, started as the same user, can replace it.
; makensis gets from the build: VERSION, VERSION_NUMERICA, CORVEL, PUNTODEVENTA,
; CERRAR_COPIAS, ICONO, SALIDA and, optionally, WEBVIEW2.
;
; Exit status: 0 installed; 2 failed (the message is in the details and, when
; not silent, in a message box); 1 cancelled by the user. Every run ends with
; one line in actualizaciones\actualizar-caja.log: "Instalada la versión X"
; or "No se instaló la versión X: <paso>: <error>".
;
; The new files are unpacked beside the old ones first; the old ones are then
; renamed away (a running program can be renamed, not deleted) and the new
; ones put in their place. Only then does the new print service start, waiting
; for the port, while the old one is closed; then the other copies are closed.
; Any failure before the new print service listens puts the old files back and
; starts the old one, so the print service that runs is always a whole version.
;
; /HORA=HH:MM sets the hour of the daily update run (03:00 by default; a later
; run without /HORA keeps the hour set before).

Unicode true
; Wine here is 64-bit only, and the x86 stub does not start under it.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define NOMBRE "Punto de venta"
!define CLAVE_DESINSTALAR "Software\Microsoft\Windows\CurrentVersion\Uninstall\PuntoDeVenta"
!define CLAVE_INICIO "Software\Microsoft\Windows\CurrentVersion\Run"
!define VALOR_INICIO "PuntoDeVenta"

Name "${NOMBRE}"
OutFile "${SALIDA}"
InstallDir "$LOCALAPPDATA\Programs\PuntoDeVenta"
; A new version goes where the previous one is.
InstallDirRegKey HKCU "${CLAVE_DESINSTALAR}" "InstallLocation"
BrandingText "${NOMBRE} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show
; What Explorer's Properties show; VERSION_NUMERICA is VERSION as four numbers.
VIProductVersion "${VERSION_NUMERICA}"
VIFileVersion "${VERSION_NUMERICA}"
VIAddVersionKey /LANG=1034 "ProductName" "${NOMBRE}"
VIAddVersionKey /LANG=1034 "FileDescription" "Instalador de ${NOMBRE}"
VIAddVersionKey /LANG=1034 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1034 "FileVersion" "${VERSION}"

!define MUI_ICON "${ICONO}"
!define MUI_UNICON "${ICONO}"
!define MUI_ABORTWARNING
!define MUI_CUSTOMFUNCTION_ABORT AlCancelar
!define MUI_FINISHPAGE_RUN "$INSTDIR\puntodeventa.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Abrir el punto de venta"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Spanish"

Var usuario
Var tarea
Var paso
Var avisos
Var hora
Var nuevos
Var cerradas
Var ayudante

!define LOG_ACTUALIZACIONES "$INSTDIR\actualizaciones\actualizar-caja.log"

; The run's line in the update log. The helper writes it as UTF-8 with the
; date, as the update run writes its own; the text goes through a UTF-16 file
; so that no quoting of the command line can cut it.
Function Anotar
  Exch $0
  Push $1
  Push $2
  ClearErrors
  FileOpen $1 "$PLUGINSDIR\linea.txt" w
  ${IfNot} ${Errors}
    FileWriteWord $1 0xFEFF
    FileWriteUTF16LE $1 $0
    FileClose $1
    nsExec::ExecToStack '"$ayudante" --anotar "${LOG_ACTUALIZACIONES}" "$PLUGINSDIR\linea.txt"'
    Pop $1
    Pop $2
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Ends the run with status 2: the old version stays as it was (or is put back
; by the caller first), and the reason goes to the log and the details.
!macro Fallar MENSAJE
  StrCpy $0 "No se instaló la versión ${VERSION}: $paso: ${MENSAJE}"
  DetailPrint $0
  Push $0
  Call Anotar
  MessageBox MB_ICONSTOP|MB_OK "$0" /SD IDOK
  SetErrorLevel 2
  Quit
!macroend

; A step printing does not need: its failure is told at the end, not fatal.
!macro Avisar MENSAJE
  DetailPrint "Aviso: ${MENSAJE}"
  ${If} $avisos == ""
    StrCpy $avisos "${MENSAJE}"
  ${Else}
    StrCpy $avisos "$avisos; ${MENSAJE}"
  ${EndIf}
!macroend

; The files of a version, in the order they are swapped: the print service
; first, so that it is the one least likely to be left half-way.
!macro ArchivosDelPrograma MACRO
  !insertmacro ${MACRO} "corvel.exe"
  !insertmacro ${MACRO} "puntodeventa.exe"
  !insertmacro ${MACRO} "PuntoDeVenta.ico"
!ifdef WEBVIEW2
  !insertmacro ${MACRO} "WebView2Loader.dll"
!endif
  !insertmacro ${MACRO} "Desinstalar.exe"
!macroend

; Unpacks one file into the folder of the new version.
!macro Desempacar ORIGEN NOMBRE_ARCHIVO
  ClearErrors
  File "/oname=$nuevos\${NOMBRE_ARCHIVO}" "${ORIGEN}"
  ${If} ${Errors}
    !insertmacro Fallar "no se pudo escribir $nuevos\${NOMBRE_ARCHIVO}"
  ${EndIf}
!macroend

; Old file to NAME.viejo, new file into place. A failure leaves the state for
; PonerViejo to undo. A program that only reads the file for a moment (an
; antivirus, Explorer drawing the icon of a shortcut just made or of the
; window just closed) lets it go soon: the rename is tried for up to 3 s.
!macro PonerNuevo NOMBRE_ARCHIVO
  ${If} ${FileExists} "$INSTDIR\${NOMBRE_ARCHIVO}"
    Delete "$INSTDIR\${NOMBRE_ARCHIVO}.viejo"
    StrCpy $R8 0
    ${Do}
      ClearErrors
      Rename "$INSTDIR\${NOMBRE_ARCHIVO}" "$INSTDIR\${NOMBRE_ARCHIVO}.viejo"
      ${IfNot} ${Errors}
        ${Break}
      ${EndIf}
      IntOp $R8 $R8 + 1
      ${If} $R8 >= 30
        StrCpy $R9 "no se pudo apartar $INSTDIR\${NOMBRE_ARCHIVO}: el archivo está en uso"
        Goto devolver
      ${EndIf}
      Sleep 100
    ${Loop}
  ${EndIf}
  ClearErrors
  Rename "$nuevos\${NOMBRE_ARCHIVO}" "$INSTDIR\${NOMBRE_ARCHIVO}"
  ${If} ${Errors}
    StrCpy $R9 "no se pudo poner $INSTDIR\${NOMBRE_ARCHIVO}"
    Goto devolver
  ${EndIf}
!macroend

; Undoes PonerNuevo for one file, whatever step it reached: the new file goes
; back to the new version's folder and the old one back to its name.
!macro PonerViejo NOMBRE_ARCHIVO
  ${IfNot} ${FileExists} "$nuevos\${NOMBRE_ARCHIVO}"
  ${AndIf} ${FileExists} "$INSTDIR\${NOMBRE_ARCHIVO}"
    Rename "$INSTDIR\${NOMBRE_ARCHIVO}" "$nuevos\${NOMBRE_ARCHIVO}"
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\${NOMBRE_ARCHIVO}.viejo"
    ClearErrors
    Rename "$INSTDIR\${NOMBRE_ARCHIVO}.viejo" "$INSTDIR\${NOMBRE_ARCHIVO}"
    ${If} ${Errors}
      StrCpy $R9 "$R9 (y no se pudo devolver $INSTDIR\${NOMBRE_ARCHIVO})"
    ${EndIf}
  ${EndIf}
!macroend

!macro BorrarViejo NOMBRE_ARCHIVO
  ; One still held by someone goes at the next installation.
  Delete "$INSTDIR\${NOMBRE_ARCHIVO}.viejo"
!macroend

; Ends the running copies of the installed programs (both directions), or of
; one of them.
!macro CerrarCopias SOLO
  nsExec::ExecToStack '"$ayudante" "$INSTDIR" ${SOLO}'
  Pop $0
  Pop $1
  StrCpy $cerradas $0
!macroend

; The print service, as at every log-on (also the old version put back, which
; may not know the installer's options).
!macro AbrirServicio
  ClearErrors
  Exec '"$INSTDIR\corvel.exe"'
!macroend

; The user, as the tasks name it, and the daily task's name: one task per
; user, since task names are shared by the whole computer.
!macro NombrarTarea
  ReadEnvStr $usuario "USERNAME"
  ReadEnvStr $0 "USERDOMAIN"
  ${If} $0 != ""
    StrCpy $usuario "$0\$usuario"
  ${EndIf}
  ReadEnvStr $0 "USERNAME"
  StrCpy $tarea "Actualizar ${NOMBRE} ($0)"
!macroend
!define TAREA_AL_ENTRAR "Actualizar ${NOMBRE} al iniciar sesión"

; XML-escaped copy of $0 into $0 (&, < and >), for paths and user names.
Function EscaparXml
  Push $1
  Push $2
  Push $3
  StrCpy $1 ""
  StrCpy $2 0
  ${Do}
    StrCpy $3 $0 1 $2
    ${If} $3 == ""
      ${Break}
    ${ElseIf} $3 == "&"
      StrCpy $3 "&amp;"
    ${ElseIf} $3 == "<"
      StrCpy $3 "&lt;"
    ${ElseIf} $3 == ">"
      StrCpy $3 "&gt;"
    ${EndIf}
    StrCpy $1 "$1$3"
    IntOp $2 $2 + 1
  ${Loop}
  StrCpy $0 $1
  Pop $3
  Pop $2
  Pop $1
FunctionEnd

; One scheduled task of this user, without raised rights, written as task XML
; (schtasks' own switches cannot name the user of a log-on trigger without an
; administrator). Takes the task's name, its trigger's XML and the program's
; arguments; leaves 0 or schtasks' message in $0.
Function CrearTarea
  Pop $R2 ; arguments
  Pop $R1 ; trigger
  Pop $R0 ; name
  StrCpy $0 $INSTDIR
  Call EscaparXml
  StrCpy $5 $0
  StrCpy $6 "$PLUGINSDIR\tarea.xml"
  ClearErrors
  FileOpen $7 $6 w
  ${If} ${Errors}
    StrCpy $0 "no se pudo escribir $6"
    Return
  ${EndIf}
  FileWriteWord $7 0xFEFF
  FileWriteUTF16LE $7 '<?xml version="1.0" encoding="UTF-16"?>$\r$\n'
  FileWriteUTF16LE $7 '<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">$\r$\n'
  FileWriteUTF16LE $7 '  <RegistrationInfo><Description>Instala las versiones nuevas del programa de la caja.</Description></RegistrationInfo>$\r$\n'
  FileWriteUTF16LE $7 '  <Triggers>$\r$\n    $R1$\r$\n  </Triggers>$\r$\n'
  FileWriteUTF16LE $7 '  <Principals><Principal id="Usuario"><UserId>$4</UserId><LogonType>InteractiveToken</LogonType>'
  FileWriteUTF16LE $7 '<RunLevel>LeastPrivilege</RunLevel></Principal></Principals>$\r$\n'
  FileWriteUTF16LE $7 '  <Settings><MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>'
  FileWriteUTF16LE $7 '<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries><StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>'
  FileWriteUTF16LE $7 '<StartWhenAvailable>true</StartWhenAvailable>'
  FileWriteUTF16LE $7 '<ExecutionTimeLimit>PT1H</ExecutionTimeLimit><Enabled>true</Enabled></Settings>$\r$\n'
  FileWriteUTF16LE $7 '  <Actions Context="Usuario"><Exec><Command>$5\puntodeventa.exe</Command><Arguments>$R2</Arguments>'
  FileWriteUTF16LE $7 '<WorkingDirectory>$5</WorkingDirectory></Exec></Actions>$\r$\n'
  FileWriteUTF16LE $7 '</Task>$\r$\n'
  FileClose $7
  nsExec::ExecToStack '"$SYSDIR\schtasks.exe" /Create /F /TN "$R0" /XML "$6"'
  Pop $0
  Pop $1
  ${If} $0 != 0
    StrCpy $0 "schtasks terminó con $0: $1"
  ${EndIf}
FunctionEnd

; The daily run at the hour set, outside shop hours, and as soon as possible
; when the computer was off then (StartWhenAvailable); and, at log-on, only
; the installation of a version already downloaded while the window was open.
Function CrearTareas
  !insertmacro NombrarTarea
  StrCpy $0 $usuario
  Call EscaparXml
  StrCpy $4 $0
  Push $tarea
  Push '<CalendarTrigger><Enabled>true</Enabled><StartBoundary>2024-01-01T$hora:00</StartBoundary><ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay></CalendarTrigger>'
  Push "--actualizar"
  Call CrearTarea
  ${If} $0 != 0
    !insertmacro Avisar "no se pudo crear la tarea de actualización automática «$tarea» ($0)"
  ${EndIf}
  ReadEnvStr $0 "USERNAME"
  Push "${TAREA_AL_ENTRAR} ($0)"
  Push '<LogonTrigger><Enabled>true</Enabled><UserId>$4</UserId></LogonTrigger>'
  Push "--actualizar --pendiente"
  Call CrearTarea
  ${If} $0 != 0
    !insertmacro Avisar "no se pudo crear la tarea «${TAREA_AL_ENTRAR}» ($0)"
  ${EndIf}
FunctionEnd

; The value of the decimal digit $0 in $0; -1 for anything else.
Function Digito
  Push $1
  StrCpy $1 0
  ${Do}
    ${If} $0 == $1
      Pop $1
      Return
    ${EndIf}
    IntOp $1 $1 + 1
  ${LoopUntil} $1 > 9
  StrCpy $0 -1
  Pop $1
FunctionEnd

; The hour of the daily run: /HORA=HH:MM, else the one set before, else 03:00.
Function LeerHora
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/HORA=" $hora
  ${If} ${Errors}
    ReadRegStr $hora HKCU "${CLAVE_DESINSTALAR}" "HoraDeActualizacion"
    ${If} $hora == ""
      StrCpy $hora "03:00"
    ${EndIf}
  ${EndIf}
  ; HH:MM, 00:00 to 23:59; the answer in $0.
  StrCpy $0 "no"
  StrLen $1 $hora
  StrCpy $2 $hora 1 2
  ${If} $1 == 5
  ${AndIf} $2 == ":"
    StrCpy $0 $hora 1 0
    Call Digito
    StrCpy $3 $0
    StrCpy $0 $hora 1 1
    Call Digito
    StrCpy $4 $0
    StrCpy $0 $hora 1 3
    Call Digito
    StrCpy $5 $0
    StrCpy $0 $hora 1 4
    Call Digito
    StrCpy $6 $0
    IntOp $7 $3 * 10
    IntOp $7 $7 + $4
    StrCpy $0 "no"
    ${If} $3 >= 0
    ${AndIf} $4 >= 0
    ${AndIf} $5 >= 0
    ${AndIf} $6 >= 0
    ${AndIf} $7 <= 23
    ${AndIf} $5 <= 5
      StrCpy $0 "si"
    ${EndIf}
  ${EndIf}
FunctionEnd

; Whether this run is for the user whose session it is: elevated with another
; account's password, it would install into that account's profile.
Function ComprobarUsuario
  nsExec::ExecToStack '"$ayudante" --usuario'
  Pop $0
  Pop $1
FunctionEnd

Function .onInit
  InitPluginsDir
  StrCpy $ayudante "$PLUGINSDIR\cerrar-copias.exe"
  File "/oname=$ayudante" "${CERRAR_COPIAS}"
  StrCpy $paso "comprobar el usuario"
  Call ComprobarUsuario
  ${If} $0 == 3
    ; No log line: the folder would be that other account's.
    MessageBox MB_ICONSTOP|MB_OK "$1" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  StrCpy $paso "leer las opciones"
  Call LeerHora
  ${If} $0 != "si"
    !insertmacro Fallar "la hora de actualización «$hora» no es HH:MM (de 00:00 a 23:59)"
  ${EndIf}
FunctionEnd

Function AlCancelar
  Push "No se instaló la versión ${VERSION}: la instalación se canceló"
  Call Anotar
FunctionEnd

Section "Programa"
  SetShellVarContext current
  StrCpy $nuevos "$INSTDIR\instalando"

  ; Everything that can fail without touching the installed version.
  StrCpy $paso "preparar los archivos"
  RMDir /r $nuevos
  ClearErrors
  CreateDirectory $nuevos
  ${If} ${Errors}
  ${OrIfNot} ${FileExists} "$nuevos\*.*"
    !insertmacro Fallar "no se pudo crear la carpeta $nuevos"
  ${EndIf}
  !insertmacro Desempacar "${CORVEL}" "corvel.exe"
  !insertmacro Desempacar "${PUNTODEVENTA}" "puntodeventa.exe"
  !insertmacro Desempacar "${ICONO}" "PuntoDeVenta.ico"
!ifdef WEBVIEW2
  !insertmacro Desempacar "${WEBVIEW2}" "WebView2Loader.dll"
!endif
  ClearErrors
  WriteUninstaller "$nuevos\Desinstalar.exe"
  ${If} ${Errors}
    !insertmacro Fallar "no se pudo escribir $nuevos\Desinstalar.exe"
  ${EndIf}
  ; corvel.json and cliente.json are the shop's: the installer never brings them.

  ; The log-on entry names the same file for every version.
  StrCpy $paso "anotar el inicio de sesión"
  ClearErrors
  WriteRegStr HKCU "${CLAVE_INICIO}" "${VALOR_INICIO}" '"$INSTDIR\corvel.exe"'
  ${If} ${Errors}
    !insertmacro Fallar "no se pudo escribir la entrada de inicio de sesión en el registro de Windows"
  ${EndIf}

  ; The swap, while the old programs still run: renames only.
  StrCpy $paso "reemplazar los archivos"
  StrCpy $R9 ""
  !insertmacro ArchivosDelPrograma PonerNuevo
  Goto cambiados
devolver:
  !insertmacro ArchivosDelPrograma PonerViejo
  ; The old version is back; a print service that was closed opens again.
  ${IfNot} ${FileExists} "$INSTDIR\corvel.exe"
    StrCpy $R9 "$R9 (y no quedó $INSTDIR\corvel.exe)"
  ${EndIf}
  !insertmacro Fallar "$R9"
cambiados:

  ; The new version is in place. The new print service starts and waits for
  ; the port; the helper then ends the old one (by process id: both run from
  ; the same file name), and the new one takes the port the moment it is let
  ; go: the shortest time without printing, and never two on one port.
  StrCpy $paso "abrir el programa de impresión"
  nsExec::ExecToStack '"$ayudante" --abrir-servicio "$INSTDIR" 30'
  Pop $0
  Pop $1
  ${If} $0 == 1
    !insertmacro Avisar "no se pudieron cerrar todas las copias abiertas del programa de impresión: $1"
  ${ElseIf} $0 != 0
    StrCpy $R9 "$1"
    ; The new one does not print: every copy ends, the old files come back
    ; and the old print service starts as at log-on.
    !insertmacro CerrarCopias ""
    !insertmacro ArchivosDelPrograma PonerViejo
    !insertmacro AbrirServicio
    !insertmacro Fallar "$R9"
  ${EndIf}
  StrCpy $paso "cerrar las copias abiertas"
  !insertmacro CerrarCopias "puntodeventa.exe"
  ${If} $cerradas != 0
    !insertmacro Avisar "no se pudieron cerrar todas las copias abiertas del programa ($cerradas): $1"
  ${EndIf}
  !insertmacro ArchivosDelPrograma BorrarViejo
  RMDir /r $nuevos

  ; What printing does not need: told, not fatal.
  ClearErrors
  CreateShortCut "$SMPROGRAMS\${NOMBRE}.lnk" "$INSTDIR\puntodeventa.exe" "" "$INSTDIR\PuntoDeVenta.ico" 0
  CreateShortCut "$DESKTOP\${NOMBRE}.lnk" "$INSTDIR\puntodeventa.exe" "" "$INSTDIR\PuntoDeVenta.ico" 0
  ${If} ${Errors}
    !insertmacro Avisar "no se pudieron crear los accesos directos «${NOMBRE}»"
  ${EndIf}

  ${GetSize} "$INSTDIR" "/M=*.exe /S=0K /G=0" $2 $3 $4
  ${GetSize} "$INSTDIR" "/M=*.ico /S=0K /G=0" $5 $3 $4
  IntOp $2 $2 + $5
!ifdef WEBVIEW2
  ${GetSize} "$INSTDIR" "/M=*.dll /S=0K /G=0" $5 $3 $4
  IntOp $2 $2 + $5
!endif
  ClearErrors
  WriteRegStr HKCU "${CLAVE_DESINSTALAR}" "DisplayName" "${NOMBRE}"
  WriteRegStr HKCU "${CLAVE_DESINSTALAR}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${CLAVE_DESINSTALAR}" "Publisher" "${NOMBRE}"
  WriteRegStr HKCU "${CLAVE_DESINSTALAR}" "DisplayIcon" "$INSTDIR\PuntoDeVenta.ico"
  WriteRegStr HKCU "${CLAVE_DESINSTALAR}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${CLAVE_DESINSTALAR}" "UninstallString" '"$INSTDIR\Desinstalar.exe"'
  WriteRegStr HKCU "${CLAVE_DESINSTALAR}" "QuietUninstallString" '"$INSTDIR\Desinstalar.exe" /S'
  WriteRegStr HKCU "${CLAVE_DESINSTALAR}" "HoraDeActualizacion" "$hora"
  WriteRegDWORD HKCU "${CLAVE_DESINSTALAR}" "EstimatedSize" $2
  WriteRegDWORD HKCU "${CLAVE_DESINSTALAR}" "NoModify" 1
  WriteRegDWORD HKCU "${CLAVE_DESINSTALAR}" "NoRepair" 1
  ${If} ${Errors}
    !insertmacro Avisar "no se pudo anotar el programa en la lista de programas de Windows"
  ${EndIf}

  Call CrearTareas

  ; What the update run compares against: written only once the version is in.
  CreateDirectory "$INSTDIR\actualizaciones"
  ClearErrors
  FileOpen $0 "$INSTDIR\actualizaciones\version-instalada.txt" w
  ${If} ${Errors}
    !insertmacro Avisar "no se pudo anotar la versión instalada"
  ${Else}
    FileWrite $0 "${VERSION}"
    FileClose $0
  ${EndIf}

  ${If} $avisos == ""
    StrCpy $0 "Instalada la versión ${VERSION}"
  ${Else}
    StrCpy $0 "Instalada la versión ${VERSION}, con avisos: $avisos"
  ${EndIf}
  Push $0
  Call Anotar
  DetailPrint "${NOMBRE} ${VERSION} quedó instalado en $INSTDIR."
  DetailPrint $0
SectionEnd

Function un.onInit
  InitPluginsDir
  StrCpy $ayudante "$PLUGINSDIR\cerrar-copias.exe"
  File "/oname=$ayudante" "${CERRAR_COPIAS}"
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  !insertmacro CerrarCopias ""
  ${If} $cerradas != 0
    DetailPrint "No se pudieron cerrar las copias abiertas del programa ($cerradas): $1"
    MessageBox MB_ICONSTOP|MB_OK "No se pudieron cerrar las copias abiertas del programa ($cerradas): $1" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}

  !insertmacro NombrarTarea
  ; A task already gone is no failure here.
  nsExec::ExecToStack '"$SYSDIR\schtasks.exe" /Delete /F /TN "$tarea"'
  Pop $0
  Pop $1
  ReadEnvStr $0 "USERNAME"
  nsExec::ExecToStack '"$SYSDIR\schtasks.exe" /Delete /F /TN "${TAREA_AL_ENTRAR} ($0)"'
  Pop $0
  Pop $1
  DeleteRegValue HKCU "${CLAVE_INICIO}" "${VALOR_INICIO}"
  DeleteRegKey HKCU "${CLAVE_DESINSTALAR}"
  Delete "$SMPROGRAMS\${NOMBRE}.lnk"
  Delete "$DESKTOP\${NOMBRE}.lnk"

  Delete "$INSTDIR\corvel.exe"
  Delete "$INSTDIR\puntodeventa.exe"
  Delete "$INSTDIR\PuntoDeVenta.ico"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\*.viejo"
  RMDir /r "$INSTDIR\instalando"
  ; Downloaded installers go; the update log stays with the configuration.
  Delete "$INSTDIR\actualizaciones\InstalarPuntoDeVenta-*.exe"
  Delete "$INSTDIR\actualizaciones\*.parcial"
  Delete "$INSTDIR\actualizaciones\pendiente.json*"
  Delete "$INSTDIR\actualizaciones\version-instalada.txt"
  RMDir "$INSTDIR\actualizaciones"
  Delete "$INSTDIR\Desinstalar.exe"
  ; Only when empty: corvel.json and cliente.json stay.
  RMDir "$INSTDIR"
SectionEnd
