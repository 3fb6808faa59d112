// Starts the program for the checks: a data folder filled with the fixture
// business, the real `kestrum` on it (as a server for browsers when the mode
// is "server", else as this computer's own copy with sign-in switched on),
// and beside it `kestrum-dev fixture serve` for the pages the program can't
// show yet (stand-ins for the pages the menus name, the shared macros, a
// refused address, an unexpected failure).
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { kestrum, kestrumDev, outDir } from './paths.mjs';

export const SERVER_PASSWORD = 'browser-check-server-1';

function run(args) {
  return execFileSync(kestrumDev, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

// Starts a process and resolves with its address once it prints
// its address (http://127.0.0.1:PORT); everything it prints goes to `logFile`.
function start(mode, exe, args, env, logFile) {
  const log = fs.createWriteStream(logFile);
  const child = spawn(exe, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  // For run.sh, which ends whatever is left should this process be killed;
  // one list per mode, as the two modes may run at once.
  fs.appendFileSync(path.join(outDir, `pids-${mode}`), `${child.pid}\n`);
  let seen = '';
  const ready = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${path.basename(exe)} didn't start in 60 s; see ${logFile}`)), 60_000);
    child.stdout.on('data', (chunk) => {
      log.write(chunk);
      seen += chunk.toString();
      const m = seen.match(/(http:\/\/127\.0\.0\.1:\d+)/);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.stderr.on('data', (chunk) => log.write(chunk));
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${path.basename(exe)} ended with status ${code} before serving; see ${logFile}`));
    });
  });
  return { child, ready, log };
}

async function stop(proc) {
  if (proc.child.exitCode !== null || proc.child.signalCode !== null) return;
  const gone = new Promise((resolve) => proc.child.on('exit', resolve));
  proc.child.kill('SIGINT');
  const timer = setTimeout(() => proc.child.kill('SIGKILL'), 10_000);
  await gone;
  clearTimeout(timer);
  proc.log.end();
}

// What a worker of one mode works with; torn down by `close`. The shards
// of one mode (tests/browser/run.sh) keep their folders and logs apart.
export async function startBusiness(mode) {
  const own = process.env.KR_BROWSER_SHARD ? `${mode}-${process.env.KR_BROWSER_SHARD}` : mode;
  const dir = path.join(outDir, `data-${own}`);
  fs.rmSync(dir, { recursive: true, force: true });
  const manifest = JSON.parse(run(['fixture', 'business', dir, '--orders', '200', '--seed', '1']));
  const db = path.join(dir, 'kestrum.db');
  // Sets a meta key of the running business ("" removes it); the program
  // reads the meta store afresh for every page.
  const setMeta = (key, value) => run(['db', 'meta', db, key, value]);
  const setSignIn = (on) => setMeta('require_login', on ? '1' : '0');
  if (mode === 'local') setSignIn(true);

  const env = {
    KR_PASSWORD: mode === 'server' ? SERVER_PASSWORD : '',
    KR_COA_DIR: path.join(dir, 'COAs'),
    KR_RECEIPT_DIR: path.join(dir, 'Receipts'),
    KR_PHOTO_DIR: path.join(dir, 'Packing photos'),
  };
  // One copy of the program runs per computer: wait for another to end.
  let program;
  for (let tries = 0; ; ++tries) {
    program = start(mode, kestrum, ['--no-open', '--data-dir', dir], env, path.join(outDir, `kestrum-${own}.log`));
    try {
      await program.ready;
      break;
    } catch (e) {
      const said = fs.readFileSync(path.join(outDir, `kestrum-${own}.log`), 'utf8');
      if (tries >= 60 || !said.includes('already running')) throw e;
      await new Promise((r) => setTimeout(r, 1000));
    }
  }
  // Started after the program, so both use the session key it made.
  const probes = start(mode, kestrumDev, ['fixture', 'serve', dir], env, path.join(outDir, `probes-${own}.log`));
  try {
    const [programUrl, probeUrl] = await Promise.all([program.ready, probes.ready]);
    return {
      mode,
      programUrl,
      probeUrl,
      accounts: manifest.accounts,
      account: (role) => manifest.accounts.find((a) => a.role === role),
      setSignIn,
      setMeta,
      close: async () => {
        await stop(program);
        await stop(probes);
      },
    };
  } catch (e) {
    await stop(program);
    await stop(probes);
    throw e;
  }
}
