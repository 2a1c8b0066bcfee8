; Installer of Quillomat for 64-bit Windows (NSIS 3, makensis).
; Defined by scripts/package-windows: VERSION, DIST (the program's folder),
; ICON, FILES, UNFILES and UNDIRS (generated lists of the folder's files and
; folders), OUTFILE.
Target amd64-unicode
Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin
; Sharp text on high-DPI screens instead of a stretched bitmap.
ManifestDPIAware true

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "x64.nsh"

!define PRODUCT "Brevlin - Quillomat"
!define FOLDER "Brevlin Quillomat"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillomat"
; The program holds this mutex for as long as it runs (one per desktop session).
!define RUNNING_MUTEX "Local\QuillomatRunning"
; Exit code of a silent run that changed nothing because the program runs, or
; that could not replace or remove every file.
!define EXIT_NOT_DONE 2

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${FOLDER}"
VIProductVersion "1.0.2014.814"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "Brevlin"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=0 "LegalCopyright" "2026 the Quillomat developers"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "$(RunProgramChoice)"
!define MUI_FINISHPAGE_RUN_FUNCTION RunInstalledProgram
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The first language is the one used where Windows speaks neither.
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

LangString RunProgramChoice ${LANG_SIMPCHINESE} "运行 Quillomat"
LangString RunProgramChoice ${LANG_ENGLISH} "Run Quillomat"
LangString ProgramRunning ${LANG_SIMPCHINESE} "${PRODUCT} 正在运行。$\r$\n请先退出它（托盘菜单中的“退出”），再点“重试”；点“取消”则不做任何更改。"
LangString ProgramRunning ${LANG_ENGLISH} "${PRODUCT} is running.$\r$\nPlease close it (“退出” in its tray menu), then choose Retry. Cancel leaves everything as it is."
LangString FilesNotReplaced ${LANG_SIMPCHINESE} "有些文件正被其他程序使用，未能替换。请关闭这些程序后重新安装。"
LangString FilesNotReplaced ${LANG_ENGLISH} "Some files are in use by another program and were not replaced. Please close that program and install again."
LangString FilesNotRemoved ${LANG_SIMPCHINESE} "有些文件正被其他程序使用，未能删除。请关闭这些程序后重新卸载。"
LangString FilesNotRemoved ${LANG_ENGLISH} "Some files are in use by another program and were not removed. Please close that program and uninstall again."

; Returns once the program no longer runs. While it does, asks the user to
; close it; on Cancel (the answer of a silent run) ends with EXIT_NOT_DONE
; before anything is changed.
!macro DEFINE_WAIT_FOR_PROGRAM_CLOSED PREFIX
  Function ${PREFIX}WaitForProgramClosed
    ${Do}
      ; SYNCHRONIZE access is enough to see the mutex exists.
      System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${RUNNING_MUTEX}") p .r0'
      ${If} $0 P= 0
        ${Break}
      ${EndIf}
      System::Call 'kernel32::CloseHandle(p r0)'
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(ProgramRunning)" /SD IDCANCEL IDRETRY retry
      SetErrorLevel ${EXIT_NOT_DONE}
      Quit
      retry:
    ${Loop}
  FunctionEnd
!macroend
!insertmacro DEFINE_WAIT_FOR_PROGRAM_CLOSED ""
!insertmacro DEFINE_WAIT_FOR_PROGRAM_CLOSED "un."

Function .onInit
  SetRegView 64
  SetShellVarContext all
  Call WaitForProgramClosed
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
  Call un.WaitForProgramClosed
FunctionEnd

; As the user who runs the installer, not elevated: through the shell.
Function RunInstalledProgram
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\quillomat.exe"'
FunctionEnd

Section "Install"
  ; It may have been started while the pages were shown.
  Call WaitForProgramClosed
  ; A file that cannot be written (in use) sets the error flag.
  ClearErrors
  SetOutPath "$INSTDIR"
  !include "${FILES}"
  StrCpy $R9 ""
  ${If} ${Errors}
    StrCpy $R9 "failed"
  ${EndIf}
  ; Written also after a failure, so that what was installed can be removed.
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "$SMPROGRAMS\${FOLDER}"
  CreateShortcut "$SMPROGRAMS\${FOLDER}\${PRODUCT}.lnk" "$INSTDIR\quillomat.exe" "" "$INSTDIR\quillomat.exe" 0
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Brevlin"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quillomat.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  ${If} $R9 == "failed"
    MessageBox MB_OK|MB_ICONSTOP "$(FilesNotReplaced)" /SD IDOK
    SetErrorLevel ${EXIT_NOT_DONE}
    Abort
  ${EndIf}
SectionEnd

Section "Uninstall"
  Call un.WaitForProgramClosed
  ; Only what the installer put there: the user's own files in the folder stay.
  StrCpy $R9 ""
  !include "${UNFILES}"
  ${If} $R9 == "left"
    ; The uninstaller, its entry and the shortcut stay, to try again.
    MessageBox MB_OK|MB_ICONSTOP "$(FilesNotRemoved)" /SD IDOK
    SetErrorLevel ${EXIT_NOT_DONE}
    Abort
  ${EndIf}
  !include "${UNDIRS}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${FOLDER}\${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${FOLDER}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
