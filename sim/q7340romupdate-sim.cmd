@echo off
rem Runs q7340romupdate over the simulated VXI mainframe instead of the
rem installed VISA, so that an operator can rehearse an update. The program
rem is the one in the folder above this one; the simulator's DLL lies here,
rem named on the command line, so that it is never found in place of the
rem real VISA. The simulated module keeps its flash in a state file between
rem runs; delete the file to start again from a freshly powered module of
rem the older generation. Every Q7SIM_* variable already set wins over these
rem defaults (sim\README.md).
setlocal
if not defined Q7SIM_STATE_FILE set "Q7SIM_STATE_FILE=%LOCALAPPDATA%\q7340romupdate\module-state"
if not defined Q7SIM_MODULE set "Q7SIM_MODULE=older"
if not defined Q7SIM_PROGRAM_SECONDS set "Q7SIM_PROGRAM_SECONDS=1"
if not defined Q7SIM_BOOT_SECONDS set "Q7SIM_BOOT_SECONDS=3"
for %%F in ("%Q7SIM_STATE_FILE%") do if not exist "%%~dpF" mkdir "%%~dpF"
"%~dp0..\q7340romupdate.exe" "--visa-library=%~dp0simvisa.dll" %*
exit /b %ERRORLEVEL%
