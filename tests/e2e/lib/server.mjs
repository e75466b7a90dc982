// Starts the real server binary for the browser tests: a scratch data
// directory, a free port on 127.0.0.1, a random admin password and JWT
// secret, and the fake rsync of ../fake-bin first on PATH.
import { spawn, execFileSync } from 'node:child_process';
import { createWriteStream } from 'node:fs';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { randomBytes } from 'node:crypto';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const e2eDir = resolve(here, '..');
export const repoDir = resolve(e2eDir, '../..');
export const outputDir = join(e2eDir, 'output');

/** A TCP port of 127.0.0.1 that nothing listens on (at the time of the call). */
export function freePort() {
  return new Promise((resolvePort, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolvePort(port));
    });
  });
}

function realRsync() {
  const fakeDir = join(e2eDir, 'fake-bin');
  const dirs = (process.env.PATH ?? '').split(':').filter((d) => d && resolve(d) !== fakeDir);
  const found = execFileSync('sh', ['-c', 'command -v rsync'], { env: { PATH: dirs.join(':') } }).toString().trim();
  if (!found) throw new Error('rsync is not installed');
  return found;
}

/** Polls `check` until it gives a truthy value or `timeoutMs` passes. */
export async function waitFor(check, { timeoutMs = 15000, intervalMs = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, intervalMs));
  }
}

export async function startServer({ name = 'server' } = {}) {
  const binary = resolve(process.env.TIDEWELL_BIN ?? join(repoDir, 'build/tidewell'));
  const scratch = await mkdtemp(join(tmpdir(), 'tidewell-e2e-'));
  const dataDir = join(scratch, 'data');
  const controlDir = join(scratch, 'control');
  await mkdir(controlDir);
  await mkdir(outputDir, { recursive: true });
  const port = await freePort();
  const password = randomBytes(12).toString('hex');
  const env = {
    ...process.env,
    PATH: `${join(e2eDir, 'fake-bin')}:${process.env.PATH}`,
    TZ: 'UTC',
    TIDEWELL_DATA_DIR: dataDir,
    TIDEWELL_ADDR: `127.0.0.1:${port}`,
    TIDEWELL_ADMIN_USER: 'admin',
    TIDEWELL_ADMIN_PASSWORD: password,
    TIDEWELL_JWT_SECRET: randomBytes(32).toString('hex'),
    E2E_REAL_RSYNC: realRsync(),
    E2E_CONTROL: controlDir,
    E2E_LOGS: join(dataDir, 'logs'),
  };
  const logPath = join(outputDir, `${name}.log`);
  const log = createWriteStream(logPath);
  const child = spawn(binary, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  child.stdout.pipe(log, { end: false });
  child.stderr.pipe(log, { end: false });
  let exited = null;
  const exitPromise = new Promise((r) => child.once('exit', (code, signal) => r((exited = { code, signal }))));
  child.once('error', (err) => (exited = { code: -1, signal: String(err) }));

  const url = `http://127.0.0.1:${port}`;
  await waitFor(
    async () => {
      if (exited) throw new Error(`server exited early (${JSON.stringify(exited)}); see ${logPath}`);
      try {
        const res = await fetch(`${url}/health`);
        return res.ok;
      } catch {
        return false;
      }
    },
    { timeoutMs: 20000, what: 'the server to answer /health' },
  );

  return {
    url,
    scratch,
    dataDir,
    controlDir,
    dbPath: join(dataDir, 'app.db'),
    user: 'admin',
    password,
    /** Drives the fake rsync of a "slow-src" transfer (see fake-bin/rsync). */
    async signal(tag, name) {
      await writeFile(join(controlDir, `${tag}.${name}`), '');
    },
    async stop() {
      if (!exited) {
        child.kill('SIGTERM');
        await exitPromise;
      }
      log.end();
      await rm(scratch, { recursive: true, force: true });
    },
  };
}

/** Runs SQL against the server's database (python3's sqlite3 module). */
export function sql(dbPath, script) {
  execFileSync('python3', ['-c', 'import sqlite3,sys\nc=sqlite3.connect(sys.argv[1],timeout=10)\nc.executescript(sys.stdin.read())\nc.commit()', dbPath], {
    input: script,
  });
}
