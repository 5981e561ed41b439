// Stand-in for the DWG helper in tests: prints the lines of $FAKE_DWG_LINES, writes its
// pid to $FAKE_DWG_PID and its GLIBC_TUNABLES to $FAKE_DWG_TUNABLES, then exits with $FAKE_DWG_EXIT (after $FAKE_DWG_STDERR on
// standard error), or waits forever when $FAKE_DWG_HANG is set.
import { readFileSync, writeFileSync } from 'node:fs';

if (process.env.FAKE_DWG_PID) writeFileSync(process.env.FAKE_DWG_PID, String(process.pid));
if (process.env.FAKE_DWG_TUNABLES) writeFileSync(process.env.FAKE_DWG_TUNABLES, process.env.GLIBC_TUNABLES ?? '');
if (process.env.FAKE_DWG_LINES) process.stdout.write(readFileSync(process.env.FAKE_DWG_LINES));
if (process.env.FAKE_DWG_STDERR) process.stderr.write(process.env.FAKE_DWG_STDERR + '\n');
if (process.env.FAKE_DWG_HANG) setInterval(() => {}, 1000);
else process.exitCode = Number(process.env.FAKE_DWG_EXIT ?? 0);
