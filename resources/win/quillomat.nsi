; Installer of Quillomat for 64-bit Windows (NSIS 3, makensis).
; Defined by scripts/package-windows: VERSION, DIST (the program's folder),
; ICON, FILES, UNFILES and UNDIRS (generated lists of the folder's files and
; folders), LICENSE_ZH and LICENSE_EN (the licence page's texts), DESCRIBE
; (the command that names the installer in its manifest), OUTFILE.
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
; A reinstall or an upgrade goes where the program is, wherever the user put
; it; /D= on the command line still chooses another folder.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
; Our name at the foot of every page, not the build tool's and its version.
BrandingText "${PRODUCT}"
; The manifest names the installer as ours too (makensis writes its own name
; there; the command rewrites it in the finished header).
!packhdr "${OUTFILE}.header" '${DESCRIBE} "${OUTFILE}.header"'
VIProductVersion "1.0.2014.814"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "Brevlin"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright (c) 2026 the Quillomat developers"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
; Cancelled on a page: the uninstaller's copy in %TEMP% goes too.
!define MUI_CUSTOMFUNCTION_UNABORT un.RemoveCopyWhenEnded

; The MIT licence asks nothing of a user to accept: the page informs, and Next
; goes on.
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!define MUI_LICENSEPAGE_TEXT_BOTTOM "$(LicenseBottom)"
!insertmacro MUI_PAGE_LICENSE "$(LicenseText)"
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

LicenseLangString LicenseText ${LANG_SIMPCHINESE} "${LICENSE_ZH}"
LicenseLangString LicenseText ${LANG_ENGLISH} "${LICENSE_EN}"
LangString LicenseBottom ${LANG_SIMPCHINESE} "点击“下一步”继续。"
LangString LicenseBottom ${LANG_ENGLISH} "Click Next to continue."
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
;--- The uninstaller's own file -------------------------------------------
; Run as registered (in place, with _?=), the uninstaller works from the
; program's folder and its exit code is the uninstall's. Run without _?=, it
; starts a copy of itself in %TEMP%\~nsuN.tmp and ends at once with 0.
; Either way a running program cannot delete its own file: once this process
; has ended, a hidden cmd.exe deletes it and then its folder if that is empty
; (the program's folder, whose files the user added stay; or the ~nsuN.tmp
; folder). cmd first reads a pipe whose only writer is this process, so it goes
; on when we have ended rather than after a guessed time.
Function un.RemoveWhenEnded
  ; SECURITY_ATTRIBUTES, inheritable (x64 layout, padded by hand).
  System::Call '*(i 24, i 0, p 0, i 1, i 0) p .r1'
  System::Call 'kernel32::CreatePipe(*p .r2, *p .r3, p r1, i 0) i .r0'
  System::Free $1
  ${If} $0 = 0
    Return
  ${EndIf}
  ; Only cmd inherits the reading end.
  System::Call 'kernel32::SetHandleInformation(p r3, i 1, i 0)'
  ; STARTUPINFOW: STARTF_USESTDHANDLES, the pipe as standard input.
  System::Call '*(i 104, i 0, p 0, p 0, p 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0x100, &i2 0, &i2 0, i 0, p 0, p r2, p 0, p 0) p .r4'
  System::Call '*(p 0, p 0, i 0, i 0) p .r5'
  ; The image of a process is released a moment after its handles: a few
  ; tries of the delete.
  StrCpy $6 '"$SYSDIR\cmd.exe" /d /q /s /c "set /p _= & (for /l %i in (1,1,200) do @if exist "$EXEPATH" del /f /q "$EXEPATH" 2>nul) & rmdir "$EXEDIR" 2>nul"'
  ; CREATE_NO_WINDOW, and working in %TEMP% so as not to hold the folder.
  System::Call 'kernel32::CreateProcessW(p 0, w r6, p 0, p 0, i 1, i 0x08000000, p 0, w "$TEMP", p r4, p r5) i .r0'
  ${If} $0 <> 0
    System::Call '*$5(p .r7, p .r8)'
    System::Call 'kernel32::CloseHandle(p r7)'
    System::Call 'kernel32::CloseHandle(p r8)'
  ${EndIf}
  System::Call 'kernel32::CloseHandle(p r2)'
  System::Free $4
  System::Free $5
  ; $3, the writing end, stays open until this process ends.
FunctionEnd

; The copy in %TEMP% goes whatever the outcome; the uninstaller in the
; program's folder stays while the program is not removed, to try again.
Function un.RemoveCopyWhenEnded
  ${If} $EXEDIR != $INSTDIR
    Call un.RemoveWhenEnded
  ${EndIf}
FunctionEnd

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
      !if "${PREFIX}" == "un."
        Call un.RemoveCopyWhenEnded
      !endif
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
  ; In place (_?=, which takes the rest of the line as it is, unquoted): the
  ; registered commands end with the uninstall's own exit code, which
  ; deployment tools log. Without it they would end at once with 0.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" _?=$INSTDIR'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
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
    Call un.RemoveCopyWhenEnded
    Abort
  ${EndIf}
  !include "${UNDIRS}"
  ; In place, the uninstaller and so the folder go once it has ended.
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${FOLDER}\${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${FOLDER}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Call un.RemoveWhenEnded
SectionEnd
