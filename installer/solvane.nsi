; The launcher's installer, Solvane-Setup.exe: Solvane.exe into Program Files (a
; folder only administrators can write), a Start-menu and an optional desktop
; shortcut, and an entry in the installed-programs list. The game folder in
; each player's local application data is never touched here: the uninstaller
; has Solvane.exe -uninstall empty it, then removes the launcher's own folder,
; shortcuts and entry. Run again over an install, it replaces the program and
; keeps everything else. /S installs and uninstalls silently; /NODESKTOP
; leaves the desktop shortcut out.
;
; makensis -DLAUNCHER_EXE=<Solvane.exe> -DLAUNCHER_VERSION=1.16 -DOUT_FILE=<Solvane-Setup.exe>
;          [-DSIGN_SCRIPT=<installer/sign.sh>] solvane.nsi

; A 64-bit installer for the 64-bit launcher.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "MUI2.nsh"
!include "Sections.nsh"

!ifndef LAUNCHER_EXE | LAUNCHER_VERSION | OUT_FILE
  !error "define LAUNCHER_EXE, LAUNCHER_VERSION and OUT_FILE"
!endif

; With SIGN_SCRIPT, the uninstaller and the installer are signed as they are
; written (the identity comes from the environment, see sign.sh).
!ifdef SIGN_SCRIPT
  !uninstfinalize 'bash "${SIGN_SCRIPT}" "%1"' = 0
  !finalize 'bash "${SIGN_SCRIPT}" "%1"' = 0
!endif

!define PRODUCT "Solvane"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Solvane"
!define UNINSTALLER "uninstall.exe"

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
BrandingText "${PRODUCT} ${LAUNCHER_VERSION}"

VIProductVersion "${LAUNCHER_VERSION}.0.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey "ProductVersion" "${LAUNCHER_VERSION}"
VIAddVersionKey "FileVersion" "${LAUNCHER_VERSION}"
VIAddVersionKey "LegalCopyright" ""

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\Solvane.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "${PRODUCT} launcher" SectionLauncher
  SectionIn RO
  SetOutPath "$INSTDIR"
  ; A launcher that still runs holds its file: the copy offers to retry, and
  ; skipping the file ends the setup here rather than half-upgraded.
  ClearErrors
  File "/oname=Solvane.exe" "${LAUNCHER_EXE}"
  ${If} ${Errors}
    MessageBox MB_ICONSTOP "Close ${PRODUCT} and run the setup again." /SD IDOK
    Abort
  ${EndIf}
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\Solvane.exe" "" "$INSTDIR\Solvane.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${LAUNCHER_VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Solvane.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "Desktop shortcut" SectionDesktop
  CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\Solvane.exe" "" "$INSTDIR\Solvane.exe" 0
SectionEnd

; After the sections, whose indexes it uses.
Function .onInit
  SetRegView 64
  SetShellVarContext all
  ; The folder of an earlier install, so an upgrade lands where it was.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
    StrCpy $INSTDIR $0
  ${EndIf}
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/NODESKTOP" $2
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SectionDesktop}
  ${EndIf}
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Uninstall"
  ; The launcher empties the game folder of what it installed; what the
  ; player made there stays.
  ExecWait '"$INSTDIR\Solvane.exe" -uninstall'
  Delete "$INSTDIR\Solvane.exe"
  ; What a self-update leaves beside the launcher.
  Delete "$INSTDIR\latest_launcher.download"
  Delete "$INSTDIR\old_launcher.bak"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
