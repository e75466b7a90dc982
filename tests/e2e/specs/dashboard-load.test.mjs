// The dashboard on a database with 10,000 jobs: the figures must be right,
// and the time from navigation to the figures is reported (not asserted).
import { after, before, it } from 'node:test';
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import { gzipSync } from 'node:zlib';
import { join } from 'node:path';
import { launchBrowser } from '../lib/browser.mjs';
import { outputDir, sql, startServer } from '../lib/server.mjs';
import { signIn } from '../lib/ui.mjs';

const JOBS = 10000;
let server;
let browser;

before(async () => {
  server = await startServer({ name: 'dashboard-server' });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

it(`shows the dashboard figures of a database with ${JOBS} jobs`, async () => {
  // Every job started today (UTC); the newest five are running, queued,
  // success, waking_up and failed, from newest to oldest.
  const newest = ['failed', 'waking_up', 'success', 'queued', 'running'];
  sql(
    server.dbPath,
    `INSERT INTO sync_pairs (name, source_path, dest_path) VALUES ('bulk', '/a/', '/b/');
     WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${JOBS - newest.length})
     INSERT INTO jobs (sync_pair_id, trigger_type, status, started_at, finished_at, created_at)
       SELECT 1, 'scheduled', 'success', datetime('now', 'start of day'), datetime('now', 'start of day', '+1 minute'), datetime('now', 'start of day') FROM n;
     ${newest
       .map((s) => `INSERT INTO jobs (sync_pair_id, trigger_type, status, started_at, created_at) VALUES (1, 'manual', '${s}', datetime('now'), datetime('now'));`)
       .join('\n')}`,
  );

  const page = await browser.context.newPage();
  await page.goto(`${server.url}/login`);
  await signIn(page, server);
  await page.getByRole('heading', { name: 'Dashboard' }).waitFor();

  const started = Date.now();
  await page.goto(`${server.url}/`);
  await page.getByTestId('figure-Running').waitFor();
  const elapsed = Date.now() - started;

  const figure = async (name) => (await page.getByTestId(`figure-${name}`).textContent()).trim();
  assert.equal(await figure('Total Machines'), '0');
  assert.equal(await figure('Jobs Today'), String(JOBS));
  assert.equal(await figure('Running'), '3');
  assert.equal(await page.getByRole('row').count(), 6, 'five recent jobs and the header');

  const lines = [`dashboard figures shown ${elapsed} ms after navigation with ${JOBS} jobs`];
  // The client as the server embeds and serves it.
  const html = await (await fetch(`${server.url}/`)).text();
  for (const [, src] of html.matchAll(/<script[^>]+src="([^"]+\.js)"/g)) {
    const body = Buffer.from(await (await fetch(`${server.url}${src}`)).arrayBuffer());
    lines.push(`client script ${src}: ${(body.length / 1024).toFixed(1)} KiB, ${(gzipSync(body, { level: 9 }).length / 1024).toFixed(1)} KiB gzip`);
  }
  await writeFile(join(outputDir, 'measurements.txt'), `${lines.join('\n')}\n`);
  for (const line of lines) console.log(`# ${line}`);
});
