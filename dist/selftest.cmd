@echo off
rem VELDRIX self-test, run from the unpacked release folder. With no driver and no
rem cable: monitor-sim stands in for the batch monitor, VELDRIX serves it on TCP
rem (127.0.0.1 only) and probe plays the peer. CPU, READ, DEVN R100, READ,
rem BTRV R105, READ and STAT are each checked against what monitor-sim shows;
rem then both programs are closed as a user would close them.
rem Exit code: 0 every step passed, 1 a step failed, 2 a file of the release is
rem missing, 3 the test could not run (another VELDRIX or batch monitor is open,
rem no free TCP port, a program did not start).
rem
rem Plain cmd on purpose, no PowerShell: it runs on every Windows and under Wine.
rem For Wine's cmd the style is plain too: one command a line (no "&" chains),
rem no redirected blocks, no !VAR:~n! substrings, no "if /i" after another "if",
rem files named by relative paths.
setlocal EnableExtensions DisableDelayedExpansion
cd /d "%~dp0"
rem What monitor-sim shows at the start (see the words expected below).
set "ON_DEVICES=R000,R003,R015,R102,R107"
if "%~1"=="--run" goto run_child
setlocal EnableDelayedExpansion

rem What READ must report of those devices. Head R000: R000 R003 R015 are bits
rem 0, 3 and 15 of the first word. Head R100: R102 R107 are bits 2 and 7, and
rem inverting R105 adds bit 5. The lower 16 rows may lie below the edge of a
rem small screen, where VELDRIX does not read them (they keep the state they
rem had, OFF): the second word may show fewer devices than the monitor does,
rem never others, and STAT then says NG COVERED.
set "WORD_R000=8009"
set "LOWER_R000=0084"
set "WORD_R100=0084"
set "WORD_R100_AFTER=00A4"
set "LOWER_R100=0000"
rem Below the ranges that Windows (49152 up) and Linux (32768 up) hand out on their own.
set "PORTS=29317 29327 29337 29347 29357"

echo VELDRIX self-test
echo This takes about half a minute. VELDRIX moves the mouse and types into the
echo monitor window: please do not touch the mouse or the keyboard until it ends.
echo.

for %%F in (VELDRIX.exe probe.exe monitor-sim.exe) do (
  if not exist %%F (
    echo %%F is missing: run selftest.cmd in the folder where the release zip was unpacked.
    set "RC=2"
    goto finish
  )
)

rem One VELDRIX per desktop: a second one would end at once and serve nothing.
call :pid_of VELDRIX.exe
if defined FOUND_PID (
  echo A VELDRIX is already running on this desktop, process !FOUND_PID!.
  echo Close it first, with its window's close button, then run selftest.cmd again.
  set "RC=3"
  goto finish
)

set "TRIED="
call :pick_port
if not defined PORT (
  echo The TCP ports %PORTS% on 127.0.0.1 are all in use by other programs.
  echo Close the program that uses them, or edit PORTS at the top of selftest.cmd.
  set "RC=3"
  goto finish
)

if exist selftest-work rd /s /q selftest-work
md selftest-work
rem Its own settings file, made afresh: the window to the right of the monitor,
rem where it covers none of the rows that are read.
> selftest.ini echo [Form]
>> selftest.ini echo Left=830
>> selftest.ini echo Top=0

echo Starting monitor-sim ...
start "" /b cmd /c call "%~f0" --run sim
set /a TRIES=0
:wait_sim
if exist selftest-work\sim.exit goto sim_refused
call :log_has "ready"
if defined FOUND goto sim_ready
set /a TRIES+=1
if !TRIES! geq 60 (
  echo monitor-sim did not show its window within a minute.
  echo If Windows asked whether to run it, unblock the zip first ^(its Properties, Unblock^)
  echo and unpack it again.
  call :close_all
  set "RC=3"
  goto finish
)
call :pause_1s
goto wait_sim

:sim_refused
call :log_has "refused:"
if defined FOUND (
  echo A batch monitor window is already open on this desktop: the monitor application
  echo or another monitor-sim. Close it first: the self-test clicks and types into the
  echo batch monitor, and must only ever reach monitor-sim. Then run selftest.cmd again.
) else (
  echo monitor-sim ended before showing its window.
)
set "RC=3"
goto finish

:sim_ready
echo Starting VELDRIX on 127.0.0.1:!PORT! ...
start "" /b cmd /c call "%~f0" --run veldrix !PORT!
rem Ready when CPU gets KV; each try waits up to a second for the listener.
set /a TRIES=0
:wait_veldrix
if exist selftest-work\veldrix.exit goto veldrix_ended
call :cannot_listen
if defined FOUND goto veldrix_no_listener
probe.exe --tcp 127.0.0.1:!PORT! --timeout 5000 --open-wait 1000 CPU > selftest-work\ready.txt 2>&1
call :parse selftest-work\ready.txt
if "!REPLY!"=="KV" goto veldrix_ready
set /a TRIES+=1
if !TRIES! lss 60 goto wait_veldrix
echo VELDRIX did not answer on 127.0.0.1:!PORT! within a minute. If Windows asked whether
echo to run it, unblock the zip first ^(its Properties, Unblock^) and unpack it again.
call :close_all
set "RC=3"
goto finish

:veldrix_no_listener
rem Windows keeps some ports for itself (Hyper-V, WSL): nothing answers on them,
rem yet they cannot be listened on. VELDRIX is closed and started on the next.
echo VELDRIX could not listen on 127.0.0.1:!PORT!: trying the next port.
call :close VELDRIX.exe veldrix
del selftest-work\veldrix.exit
del selftest-work\veldrix.log
set "TRIED=!TRIED! !PORT!"
call :pick_port
if defined PORT goto sim_ready
echo None of the TCP ports %PORTS% on 127.0.0.1 can be used. Edit PORTS at the top
echo of selftest.cmd and run it again.
call :close_all
set "RC=3"
goto finish

:veldrix_ended
call :exit_code veldrix
if "!EXIT_CODE!"=="0" (
  echo VELDRIX ended at once: a VELDRIX is already running on this desktop.
  echo Close it first, with its window's close button, then run selftest.cmd again.
) else (
  echo VELDRIX ended at once with exit code !EXIT_CODE!.
)
call :close_all
set "RC=3"
goto finish

:veldrix_ready
echo.
set /a STEP=0
set /a PASSED=0
set /a FAILED=0

rem --- 1. CPU
call :probe cpu CPU
if "!REPLY!"=="KV" (
  call :pass "CPU answered KV"
) else (
  call :fail "CPU: expected KV, got [!REPLY! !REPLY2!]"
)

rem --- 2. READ: the monitor as it started
call :wait_live
call :probe read1 READ
call :check_read R000 !WORD_R000! !LOWER_R000! "READ: head R000, R000 R003 R015 ON"

rem --- 3. DEVN R100: the monitor shows R100 at the head
call :probe devn "DEVN R100"
call :wait_log "head R100"
set "GOOD="
if "!REPLY!"=="OK" if defined FOUND set GOOD=yes
if defined GOOD (
  call :pass "DEVN R100 answered OK, monitor-sim shows head R100"
) else (
  call :fail "DEVN R100: expected OK and head R100 in monitor-sim, got [!REPLY!], head R100 seen [!FOUND!]"
)

rem --- 4. READ after the next sampling cycle: the R100 window
call :wait_live
call :probe read2 READ
call :check_read R100 !WORD_R100! !LOWER_R100! "READ: head R100, R102 R107 ON"

rem --- 5. BTRV R105: the monitor turns R105 ON
call :probe btrv "BTRV R105"
call :wait_log "invert R105 ON"
set "GOOD="
if "!REPLY!"=="OK" if defined FOUND set GOOD=yes
if defined GOOD (
  call :pass "BTRV R105 answered OK, monitor-sim shows R105 ON"
) else (
  call :fail "BTRV R105: expected OK and R105 ON in monitor-sim, got [!REPLY!], R105 ON seen [!FOUND!]"
)

rem --- 6. READ until a sampling cycle has seen R105 ON
set /a TRIES=0
:poll_read3
call :probe read3 --pause 250 READ
if "!W0!"=="!WORD_R100_AFTER!" goto read3_done
set /a TRIES+=1
if !TRIES! lss 60 goto poll_read3
:read3_done
call :check_read R100 !WORD_R100_AFTER! !LOWER_R100! "READ: head R100, R102 R105 R107 ON"

rem --- 7. STAT: the words are live, or some rows lie off this screen and
rem VELDRIX's log says so (and names no window over them)
call :probe stat STAT
set "FRESH="
if "!REPLY!"=="OK" if "!LIVE!"=="yes" if !AGE! leq 5000 set FRESH=yes
call :last_monitor_line
set "OFFSCREEN="
if "!REPLY!"=="NG" if "!REPLY2!"=="COVERED" if "!LASTMON!"=="rows off" set OFFSCREEN=yes
set "STAT_STEP=fail"
if defined FRESH set "STAT_STEP=live"
if not defined FRESH if defined OFFSCREEN set "STAT_STEP=offscreen"
if "!STAT_STEP!"=="live" call :pass "STAT answered OK !REPLY2!: the last sample is !AGE! ms old"
if "!STAT_STEP!"=="offscreen" call :pass "STAT answered NG COVERED: !LASTROWS! rows lie off this screen, the others are live"
if "!STAT_STEP!"=="fail" call :fail "STAT: expected OK and a sample at most 5000 ms old, got [!REPLY! !REPLY2!]"

rem --- 8. Both programs closed as a user closes them; VELDRIX saves its settings
call :close_all
call :exit_code veldrix
set "VELDRIX_EXIT=!EXIT_CODE!"
call :exit_code sim
set "SIM_EXIT=!EXIT_CODE!"
set "SAVED="
for /f "usebackq tokens=1 delims=[]" %%L in ("selftest.ini") do (
  if "%%L"=="Capt" set SAVED=yes
)
set "GOOD="
if "!VELDRIX_EXIT!"=="0" if "!SIM_EXIT!"=="0" if not defined CLOSED_BY_FORCE if defined SAVED set GOOD=yes
if defined GOOD (
  call :pass "closed: VELDRIX saved selftest.ini and ended, monitor-sim ended"
) else (
  call :fail "closing: exit codes VELDRIX [!VELDRIX_EXIT!] monitor-sim [!SIM_EXIT!], forced [!CLOSED_BY_FORCE!], settings saved [!SAVED!]"
)

echo.
if !FAILED! equ 0 (
  echo SELF-TEST PASSED: all !STEP! steps passed.
  set "RC=0"
  goto finish
)
echo SELF-TEST FAILED: !FAILED! of !STEP! steps failed. The replies are in selftest-work\.
set "RC=1"

:finish
rem Started with a double-click (cmd /c), the window would close with the result
rem in it: wait for a key. From a script, give it its input from nul.
set "CL=!CMDCMDLINE!"
if not "!CL:/c=!"=="!CL!" pause
exit /b !RC!


rem ============================================================================
rem Subroutines

rem :probe NAME ARGS... runs probe.exe against VELDRIX, its listing into
rem selftest-work\NAME.txt, then :parse.
:probe
set "PROBE_NAME=%~1"
shift
set "PROBE_ARGS="
:probe_args
if "%~1"=="" goto probe_run
set PROBE_ARGS=!PROBE_ARGS! %1
shift
goto probe_args
:probe_run
probe.exe --tcp 127.0.0.1:!PORT! --timeout 10000 !PROBE_ARGS! > selftest-work\!PROBE_NAME!.txt 2>&1
call :parse selftest-work\!PROBE_NAME!.txt
exit /b 0

rem :parse FILE reads a probe listing. REPLY and REPLY2 are the first two words of
rem the first reply: "KV", "OK" and "00120", or for a READ its head and its 16
rem digits. The listing writes CR LF as \r\n; cutting at "\" and at spaces keeps
rem the line's own end (CR LF or LF, which cmd and Wine's cmd treat apart) out
rem of every value used. W0 and W1 are a READ's words now, LIVE and AGE a STAT's.
:parse
set "REPLY="
set "REPLY2="
set "W0="
set "W1="
set "LIVE="
set "AGE="
set "REASON="
if not exist %1 exit /b 0
for /f "usebackq tokens=1-3 delims=\ " %%a in ("%~1") do (
  if "%%a"=="<" if not defined REPLY (
    set "REPLY=%%b"
    set "REPLY2=%%c"
  )
)
for /f "usebackq tokens=1-4 delims=, " %%a in ("%~1") do (
  if "%%a %%b"=="words now" (
    set "W0=%%c"
    set "W1=%%d"
  )
  if "%%a %%b"=="sample live" (
    set "LIVE=yes"
    set "AGE=%%c"
  )
  if "%%a %%b"=="sample not" (
    set "LIVE=no"
    set "REASON=%%d"
  )
)
exit /b 0

rem :check_read HEAD WORD0 LOWER TEXT: the READ just parsed shows HEAD, its first
rem word is WORD0, and its second shows no device ON outside LOWER.
:check_read
set "GOOD="
set "STRAY=-1"
if defined W1 set /a "STRAY=0x!W1! & ~0x%~3" 2>nul
if "!REPLY!"=="%~1" if "!W0!"=="%~2" if "!STRAY!"=="0" set GOOD=yes
if defined GOOD (
  call :pass "%~4, words !W0! !W1!"
) else (
  call :fail "READ: expected head %~1, first word %~2, second within %~3; got [!REPLY! !REPLY2!]"
)
exit /b 0

rem :wait_live polls STAT until the words are live (a sampling cycle has read the
rem monitor) or some rows cannot be seen (NG COVERED: off a small screen), for
rem up to 60 tries a quarter of a second apart.
:wait_live
set /a LIVE_TRIES=0
:wait_live_again
probe.exe --tcp 127.0.0.1:!PORT! --timeout 10000 --pause 250 STAT > selftest-work\live.txt 2>&1
call :parse selftest-work\live.txt
if "!LIVE!"=="yes" exit /b 0
if "!REASON!"=="COVERED" exit /b 0
set /a LIVE_TRIES+=1
if !LIVE_TRIES! lss 60 goto wait_live_again
exit /b 1

rem :log_has WORD sets FOUND when a line of monitor-sim's log starts with WORD.
:log_has
set "FOUND="
if not exist selftest-work\monitor-sim.log exit /b 0
for /f "usebackq tokens=1" %%L in ("selftest-work\monitor-sim.log") do (
  if "%%L"=="%~1" set FOUND=yes
)
exit /b 0

rem :last_monitor_line sets LASTMON to what VELDRIX's traffic log said last of
rem the rows it could not see: "rows off" for "! monitor: 9 rows off the
rem screen" (LASTROWS 9), "covered by" for a window over them (its title is not
rem read here), "rows in" once all are seen again; empty when it said nothing.
:last_monitor_line
set "LASTMON="
set "LASTROWS="
if not exist selftest-work\veldrix.log exit /b 0
for /f "usebackq tokens=4-7" %%a in ("selftest-work\veldrix.log") do (
  if "%%a"=="monitor:" (
    set "LASTMON=%%c %%d"
    set "LASTROWS=%%b"
  )
)
exit /b 0

rem :cannot_listen sets FOUND when VELDRIX's traffic log says its TCP listener failed.
:cannot_listen
set "FOUND="
if not exist selftest-work\veldrix.log exit /b 0
for /f "usebackq tokens=4,5" %%a in ("selftest-work\veldrix.log") do (
  if "%%a %%b"=="tcp cannot" set FOUND=yes
)
exit /b 0

rem :wait_log LINE sets FOUND once monitor-sim's log holds LINE (10 s at most).
:wait_log
set /a LOG_TRIES=0
:wait_log_again
set "FOUND="
for /f "usebackq delims=" %%L in ("selftest-work\monitor-sim.log") do (
  if "%%L"=="%~1" set FOUND=yes
)
if defined FOUND exit /b 0
set /a LOG_TRIES+=1
if !LOG_TRIES! geq 10 exit /b 0
call :pause_1s
goto wait_log_again

rem :pick_port sets PORT to the first of PORTS that is not in TRIED and on which
rem nothing answers on 127.0.0.1; leaves it empty when there is none.
:pick_port
set "PORT="
for %%P in (%PORTS%) do (
  if not defined PORT call :port_free %%P
)
exit /b 0

rem :port_free PORT sets PORT to it when it was not tried and nothing answers there.
:port_free
for %%T in (%TRIED%) do (
  if "%%T"=="%1" exit /b 0
)
probe.exe --tcp 127.0.0.1:%1 --timeout 2000 CPU > nul 2>&1
if !ERRORLEVEL! equ 3 set "PORT=%1"
exit /b 0

rem :pid_of IMAGE sets FOUND_PID to the process of that name in this session,
rem when tasklist names one (Wine's tasklist names none).
:pid_of
set "FOUND_PID="
if defined SESSIONNAME (
  for /f "usebackq tokens=1,2 delims=," %%a in (`tasklist /FI "IMAGENAME eq %~1" /FI "SESSIONNAME eq %SESSIONNAME%" /FO CSV /NH 2^>nul`) do (
    if /i "%%~a"=="%~1" set "FOUND_PID=%%~b"
  )
) else (
  for /f "usebackq tokens=1,2 delims=," %%a in (`tasklist /FI "IMAGENAME eq %~1" /FO CSV /NH 2^>nul`) do (
    if /i "%%~a"=="%~1" set "FOUND_PID=%%~b"
  )
)
exit /b 0

rem :exit_code NAME sets EXIT_CODE to what selftest-work\NAME.exit holds, or "none".
:exit_code
set "EXIT_CODE=none"
if exist selftest-work\%1.exit set /p EXIT_CODE=< selftest-work\%1.exit
set /a EXIT_CODE=EXIT_CODE 2>nul
exit /b 0

rem :close_all closes VELDRIX (it saves its settings on the way) and monitor-sim.
:close_all
set "CLOSED_BY_FORCE="
call :close VELDRIX.exe veldrix
call :close monitor-sim.exe sim
exit /b 0

rem :close IMAGE NAME asks the program to close (taskkill without /F sends its
rem windows WM_CLOSE) and waits until selftest-work\NAME.exit shows it ended;
rem after 20 s it is ended by force.
:close
if exist selftest-work\%2.exit exit /b 0
call :pid_of %1
if defined FOUND_PID (
  taskkill /PID !FOUND_PID! > nul 2>&1
) else (
  taskkill /IM %1 > nul 2>&1
)
set /a CLOSE_TRIES=0
:close_wait
if exist selftest-work\%2.exit exit /b 0
set /a CLOSE_TRIES+=1
if !CLOSE_TRIES! equ 20 (
  echo %1 did not close within 20 s: ending it by force.
  set CLOSED_BY_FORCE=yes
  if defined FOUND_PID (
    taskkill /F /PID !FOUND_PID! > nul 2>&1
  ) else (
    taskkill /F /IM %1 > nul 2>&1
  )
)
if !CLOSE_TRIES! geq 30 exit /b 0
call :pause_1s
goto close_wait

rem :pause_1s waits about a second (ping is on every Windows; timeout.exe
rem refuses to run with its input redirected).
:pause_1s
ping -n 2 127.0.0.1 > nul 2>&1
exit /b 0

:pass
set /a STEP+=1
set /a PASSED+=1
set "TEXT=%~1"
echo PASS  !STEP!. !TEXT!
exit /b 0

:fail
set /a STEP+=1
set /a FAILED+=1
set "TEXT=%~1"
echo FAIL  !STEP!. !TEXT!
exit /b 0

rem --run sim / --run veldrix PORT: runs one program in a cmd of its own until it
rem ends and writes its exit code to selftest-work\NAME.exit, so that the test
rem learns when it ended (a second VELDRIX ends at once) without a process list.
:run_child
if "%~2"=="veldrix" goto run_veldrix
start "" /wait monitor-sim.exe --alone --pos 0,0 --on %ON_DEVICES% --log selftest-work\monitor-sim.log
> selftest-work\sim.exit echo %ERRORLEVEL%
exit /b 0
:run_veldrix
start "" /wait VELDRIX.exe --port none --tcp 127.0.0.1:%~3 --start --ini selftest.ini --log selftest-work\veldrix.log
> selftest-work\veldrix.exit echo %ERRORLEVEL%
exit /b 0
