; Installer of the cash-register program, per user and without administrator
; rights, so that the update run, started as the same user, can replace it.
; makensis gets from the build: VERSION, VERSION_NUMERICA, CORVEL, PUNTODEVENTA,
; CERRAR_COPIAS, ICONO, SALIDA and, optionally, WEBVIEW2.
;
; Exit status: 0 installed; 2 failed (the message is in the details and, when
; not silent, in a message box); 1 cancelled by the user.

Unicode true
; Wine here is 64-bit only, and the x86 stub does not start under it.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "LogicLib.nsh"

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

; Ends the run with status 2 and the message (also with /S, where no box shows).
!macro Fallar MENSAJE
  DetailPrint "${MENSAJE}"
  MessageBox MB_ICONSTOP|MB_OK "${MENSAJE}" /SD IDOK
  SetErrorLevel 2
  Quit
!macroend

; A program file replaced whole: the old one is deleted first, so a file
; still in use stops the installation instead of being skipped quietly.
!macro Poner ORIGEN NOMBRE_ARCHIVO
  ${If} ${FileExists} "$INSTDIR\${NOMBRE_ARCHIVO}"
    ClearErrors
    Delete "$INSTDIR\${NOMBRE_ARCHIVO}"
    ${If} ${Errors}
      !insertmacro Fallar "No se pudo reemplazar $INSTDIR\${NOMBRE_ARCHIVO}: el archivo está en uso."
    ${EndIf}
  ${EndIf}
  ClearErrors
  File "/oname=${NOMBRE_ARCHIVO}" "${ORIGEN}"
  ${If} ${Errors}
    !insertmacro Fallar "No se pudo escribir $INSTDIR\${NOMBRE_ARCHIVO}."
  ${EndIf}
!macroend

; Ends the running copies of the installed programs (both directions).
!macro CerrarCopias
  InitPluginsDir
  File "/oname=$PLUGINSDIR\cerrar-copias.exe" "${CERRAR_COPIAS}"
  nsExec::ExecToStack '"$PLUGINSDIR\cerrar-copias.exe" "$INSTDIR"'
  Pop $0
  Pop $1
  ${If} $0 != 0
    !insertmacro Fallar "No se pudieron cerrar las copias abiertas del programa ($0): $1"
  ${EndIf}
!macroend

; The user, as the task's log-on trigger names it, and the task's name: one
; task per user, since task names are shared by the whole computer.
!macro NombrarTarea
  ReadEnvStr $usuario "USERNAME"
  ReadEnvStr $0 "USERDOMAIN"
  ${If} $0 != ""
    StrCpy $usuario "$0\$usuario"
  ${EndIf}
  ReadEnvStr $0 "USERNAME"
  StrCpy $tarea "Actualizar ${NOMBRE} ($0)"
!macroend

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

; The update run, daily and at log-on, as this user without raised rights.
; Written as task XML: schtasks' own switches cannot give one task both
; triggers, and a log-on trigger for any user would need an administrator.
Function CrearTarea
  !insertmacro NombrarTarea
  StrCpy $0 $usuario
  Call EscaparXml
  StrCpy $4 $0
  StrCpy $0 $INSTDIR
  Call EscaparXml
  StrCpy $5 $0
  StrCpy $6 "$PLUGINSDIR\tarea.xml"
  ClearErrors
  FileOpen $7 $6 w
  ${If} ${Errors}
    !insertmacro Fallar "No se pudo escribir la descripción de la tarea de actualización en $6."
  ${EndIf}
  FileWriteWord $7 0xFEFF
  FileWriteUTF16LE $7 '<?xml version="1.0" encoding="UTF-16"?>$\r$\n'
  FileWriteUTF16LE $7 '<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">$\r$\n'
  FileWriteUTF16LE $7 '  <RegistrationInfo><Description>Instala las versiones nuevas del programa de la caja.</Description></RegistrationInfo>$\r$\n'
  FileWriteUTF16LE $7 '  <Triggers>$\r$\n'
  FileWriteUTF16LE $7 '    <LogonTrigger><Enabled>true</Enabled><UserId>$4</UserId><Delay>PT2M</Delay></LogonTrigger>$\r$\n'
  FileWriteUTF16LE $7 '    <CalendarTrigger><Enabled>true</Enabled><StartBoundary>2024-01-01T10:00:00</StartBoundary>'
  FileWriteUTF16LE $7 '<RandomDelay>PT1H</RandomDelay><ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay></CalendarTrigger>$\r$\n'
  FileWriteUTF16LE $7 '  </Triggers>$\r$\n'
  FileWriteUTF16LE $7 '  <Principals><Principal id="Usuario"><UserId>$4</UserId><LogonType>InteractiveToken</LogonType>'
  FileWriteUTF16LE $7 '<RunLevel>LeastPrivilege</RunLevel></Principal></Principals>$\r$\n'
  FileWriteUTF16LE $7 '  <Settings><MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>'
  FileWriteUTF16LE $7 '<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries><StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>'
  FileWriteUTF16LE $7 '<StartWhenAvailable>true</StartWhenAvailable>'
  FileWriteUTF16LE $7 '<ExecutionTimeLimit>PT1H</ExecutionTimeLimit><Enabled>true</Enabled></Settings>$\r$\n'
  FileWriteUTF16LE $7 '  <Actions Context="Usuario"><Exec><Command>$5\puntodeventa.exe</Command><Arguments>--actualizar</Arguments>'
  FileWriteUTF16LE $7 '<WorkingDirectory>$5</WorkingDirectory></Exec></Actions>$\r$\n'
  FileWriteUTF16LE $7 '</Task>$\r$\n'
  FileClose $7
  nsExec::ExecToStack '"$SYSDIR\schtasks.exe" /Create /F /TN "$tarea" /XML "$6"'
  Pop $0
  Pop $1
  ${If} $0 != 0
    !insertmacro Fallar "No se pudo crear la tarea de actualización automática «$tarea» ($0): $1"
  ${EndIf}
FunctionEnd

Section "Programa"
  SetShellVarContext current
  !insertmacro CerrarCopias

  SetOutPath "$INSTDIR"
  !insertmacro Poner "${CORVEL}" "corvel.exe"
  !insertmacro Poner "${PUNTODEVENTA}" "puntodeventa.exe"
  !insertmacro Poner "${ICONO}" "PuntoDeVenta.ico"
!ifdef WEBVIEW2
  !insertmacro Poner "${WEBVIEW2}" "WebView2Loader.dll"
!endif
  ; corvel.json and cliente.json are the shop's: the installer never brings them.
  ClearErrors
  WriteUninstaller "$INSTDIR\Desinstalar.exe"
  ${If} ${Errors}
    !insertmacro Fallar "No se pudo escribir $INSTDIR\Desinstalar.exe."
  ${EndIf}

  ClearErrors
  CreateShortCut "$SMPROGRAMS\${NOMBRE}.lnk" "$INSTDIR\puntodeventa.exe" "" "$INSTDIR\PuntoDeVenta.ico" 0
  CreateShortCut "$DESKTOP\${NOMBRE}.lnk" "$INSTDIR\puntodeventa.exe" "" "$INSTDIR\PuntoDeVenta.ico" 0
  ${If} ${Errors}
    !insertmacro Fallar "No se pudieron crear los accesos directos «${NOMBRE}»."
  ${EndIf}

  ClearErrors
  WriteRegStr HKCU "${CLAVE_INICIO}" "${VALOR_INICIO}" '"$INSTDIR\corvel.exe"'
  WriteRegStr HKCU "${CLAVE_DESINSTALAR}" "DisplayName" "${NOMBRE}"
  WriteRegStr HKCU "${CLAVE_DESINSTALAR}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${CLAVE_DESINSTALAR}" "Publisher" "${NOMBRE}"
  WriteRegStr HKCU "${CLAVE_DESINSTALAR}" "DisplayIcon" "$INSTDIR\PuntoDeVenta.ico"
  WriteRegStr HKCU "${CLAVE_DESINSTALAR}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${CLAVE_DESINSTALAR}" "UninstallString" '"$INSTDIR\Desinstalar.exe"'
  WriteRegStr HKCU "${CLAVE_DESINSTALAR}" "QuietUninstallString" '"$INSTDIR\Desinstalar.exe" /S'
  WriteRegDWORD HKCU "${CLAVE_DESINSTALAR}" "NoModify" 1
  WriteRegDWORD HKCU "${CLAVE_DESINSTALAR}" "NoRepair" 1
  ${If} ${Errors}
    !insertmacro Fallar "No se pudo anotar el programa en el registro de Windows."
  ${EndIf}

  Call CrearTarea

  ; The print service, as at every log-on.
  ClearErrors
  Exec '"$INSTDIR\corvel.exe"'
  ${If} ${Errors}
    !insertmacro Fallar "No se pudo abrir el programa de impresión $INSTDIR\corvel.exe."
  ${EndIf}
  DetailPrint "${NOMBRE} ${VERSION} quedó instalado en $INSTDIR."
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  !insertmacro CerrarCopias

  !insertmacro NombrarTarea
  ; A task already gone is no failure here.
  nsExec::ExecToStack '"$SYSDIR\schtasks.exe" /Delete /F /TN "$tarea"'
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
  ; Downloaded installers go; the update log stays with the configuration.
  Delete "$INSTDIR\actualizaciones\InstalarPuntoDeVenta-*.exe"
  Delete "$INSTDIR\actualizaciones\*.parcial"
  RMDir "$INSTDIR\actualizaciones"
  Delete "$INSTDIR\Desinstalar.exe"
  ; Only when empty: corvel.json and cliente.json stay.
  RMDir "$INSTDIR"
SectionEnd
