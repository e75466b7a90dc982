// The whole client driven in headless chromium against the real server.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { launchBrowser } from '../lib/browser.mjs';
import { sql, startServer, waitFor } from '../lib/server.mjs';
import { apiJson, dialog, jobStatusBadge, screenshot, signIn, toast } from '../lib/ui.mjs';

let server;
let browser;
let page;

before(async () => {
  server = await startServer({ name: 'browser-server' });
  browser = await launchBrowser();
  page = await browser.context.newPage();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const goto = (path) => page.goto(`${server.url}${path}`);

async function jobStatus(id) {
  return (await apiJson(page, `/api/jobs/${id}`)).status;
}

async function createPair(name, source, dest) {
  await goto('/sync-pairs');
  await page.getByRole('button', { name: 'Add Sync Pair' }).click();
  const d = dialog(page, 'Add Sync Pair');
  await d.getByLabel('Name').fill(name);
  await d.getByLabel('Source Path').fill(source);
  await d.getByLabel('Dest Path').fill(dest);
  await d.getByRole('button', { name: 'Create' }).click();
  await toast(page, 'success', 'Sync pair created');
  await page.getByRole('cell', { name, exact: true }).waitFor();
}

async function runPair(name) {
  await goto('/sync-pairs');
  const answer = page.waitForResponse((r) => r.request().method() === 'POST' && new URL(r.url()).pathname.endsWith('/run'));
  await page.getByRole('button', { name: `Run now ${name}` }).click();
  const job = await (await answer).json();
  await toast(page, 'success', `Job #${job.id} started`);
  assert.equal(new URL(page.url()).pathname, '/sync-pairs', 'Run now stays on the list');
  return job;
}

describe('sign-in', () => {
  it('refuses blank fields and a wrong password, then lands on the dashboard', async () => {
    await goto('/');
    await page.getByText('Sign in to your account').waitFor();
    assert.equal(new URL(page.url()).pathname, '/login');
    await screenshot(page, 'login');

    await page.getByRole('button', { name: 'Sign In' }).click();
    await toast(page, 'error', 'Username and password are required');

    await signIn(page, server, { password: 'not-the-password' });
    await toast(page, 'error', 'invalid credentials');
    assert.equal(new URL(page.url()).pathname, '/login');

    await signIn(page, server);
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    assert.equal(new URL(page.url()).pathname, '/');
    await page.getByText('No jobs yet').waitFor();
  });

  it('sends a deep link without a cookie to the sign-in page, and then to /', async () => {
    await browser.context.clearCookies();
    await goto('/jobs/5');
    await page.getByText('Sign in to your account').waitFor();
    assert.equal(new URL(page.url()).pathname, '/login');
    await signIn(page, server);
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    assert.equal(new URL(page.url()).pathname, '/');
  });
});

describe('machines', () => {
  it('creates, tests Wake-on-LAN, edits and deletes a machine', async () => {
    await goto('/machines');
    await page.getByText('No machines yet').waitFor();
    await page.getByRole('button', { name: 'Add Machine' }).click();
    let d = dialog(page, 'Add Machine');
    await d.getByLabel('Name').fill('e2e-box');
    await d.getByLabel('Host / IP').fill('127.0.0.1');
    await d.getByLabel('MAC Address').fill('not-a-mac');
    await d.getByRole('button', { name: 'Create' }).click();
    await toast(page, 'error', 'Invalid MAC address format (AA:BB:CC:DD:EE:FF)');
    await d.getByLabel('MAC Address').fill('02:00:00:00:00:01');
    await d.getByRole('switch', { name: 'Enable Wake-on-LAN' }).click();
    // The magic packet of the test goes to the loopback address only.
    await d.getByLabel('Broadcast Address').fill('127.0.0.1');
    await screenshot(page, 'machine-dialog');
    await d.getByRole('button', { name: 'Create' }).click();
    await toast(page, 'success', 'Machine created');

    const row = page.getByRole('row').filter({ hasText: 'e2e-box' });
    await row.getByText('127.0.0.1:22').waitFor();
    await row.getByText('180s').waitFor();
    await row.getByText('Server Key').waitFor();
    await row.getByRole('button', { name: 'Test Wake-on-LAN for e2e-box' }).click();
    await toast(page, 'success', 'Magic packet sent (02:00:00:00:00:01)');

    await row.getByRole('button', { name: 'Edit e2e-box' }).click();
    d = dialog(page, 'Edit Machine');
    assert.equal(await d.getByLabel('Wake timeout (s)').inputValue(), '180');
    await d.getByLabel('Name').fill('e2e-quiet');
    await d.getByRole('switch', { name: 'Enable Wake-on-LAN' }).click();
    await d.getByRole('button', { name: 'Save' }).click();
    await toast(page, 'success', 'Machine updated');
    const quiet = page.getByRole('row').filter({ hasText: 'e2e-quiet' });
    await quiet.getByRole('cell', { name: '-', exact: true }).waitFor();
    assert.equal(await quiet.getByRole('button', { name: /Test Wake-on-LAN/ }).count(), 0);
    await screenshot(page, 'machines', { docs: true });

    await quiet.getByRole('button', { name: 'Delete e2e-quiet' }).click();
    d = dialog(page, 'Delete Machine');
    await d.getByText('Are you sure you want to delete this machine? This action cannot be undone.').waitFor();
    await d.getByRole('button', { name: 'Delete' }).click();
    await toast(page, 'success', 'Machine deleted');
    await page.getByText('No machines yet').waitFor();
  });
});

describe('ssh keys', () => {
  it('generates, downloads, imports and deletes keys', async () => {
    await goto('/ssh-keys');
    await page.getByRole('button', { name: 'Generate New' }).click();
    let d = dialog(page, 'Generate New Key');
    await d.getByLabel('Label').fill('e2e-generated');
    await d.getByRole('button', { name: 'Generate' }).click();
    await toast(page, 'success', 'SSH key pair generated');

    const card = page.getByRole('article', { name: 'e2e-generated' });
    await card.getByText(/^SHA256:/).waitFor();
    const publicKey = (await card.locator('pre').textContent()).trim();
    assert.match(publicKey, /^ssh-ed25519 /);
    const [generated] = (await apiJson(page, '/api/ssh-keys')).filter((k) => k.label === 'e2e-generated');

    const downloading = page.waitForEvent('download');
    await card.getByRole('button', { name: 'Private' }).click();
    const download = await downloading;
    assert.equal(download.suggestedFilename(), `ssh-key-${generated.id}.key`);
    const privateKey = await readFile(await download.path(), 'utf8');
    assert.match(privateKey, /-----BEGIN [A-Z ]*PRIVATE KEY-----/);
    await card.getByRole('button', { name: 'Done' }).waitFor();
    await toast(page, 'success', 'Private key downloaded');

    await page.getByRole('button', { name: 'Import Public Key' }).click();
    d = dialog(page, 'Import Public Key');
    await d.getByLabel('Label').fill('e2e-imported');
    await d.getByRole('button', { name: 'Import' }).click();
    await toast(page, 'error', 'Public key is required');
    await d.getByLabel('Public Key').fill(`  ${publicKey}  `);
    await d.getByRole('button', { name: 'Import' }).click();
    await toast(page, 'success', 'SSH key imported');
    const imported = page.getByRole('article', { name: 'e2e-imported' });
    await imported.getByText('Imported Only').waitFor();
    assert.equal(await imported.getByRole('button', { name: 'Private' }).count(), 0);
    await screenshot(page, 'ssh-keys', { docs: true });

    await imported.getByRole('button', { name: 'Delete e2e-imported' }).click();
    await dialog(page, 'Delete SSH Key').getByRole('button', { name: 'Delete' }).click();
    await toast(page, 'success', 'SSH key deleted');
    await imported.waitFor({ state: 'detached' });
  });
});

describe('sync pairs and jobs', () => {
  it('copies between two local folders with "Run now"', async () => {
    const src = join(server.scratch, 'plain-src');
    const dst = join(server.scratch, 'plain-dst');
    await mkdir(src, { recursive: true });
    await mkdir(dst, { recursive: true });
    await writeFile(join(src, 'hello.txt'), 'hello from the browser test\n');

    await createPair('e2e-local', `${src}/`, `${dst}/`);
    const row = page.getByRole('row').filter({ hasText: 'e2e-local' });
    await row.getByText(`Local server:${src}/`).waitFor();
    await row.getByText('Active').waitFor();
    await screenshot(page, 'sync-pairs');

    const job = await runPair('e2e-local');
    await waitFor(async () => (await jobStatus(job.id)) === 'success', { what: `job ${job.id} to succeed` });
    assert.equal(await readFile(join(dst, 'hello.txt'), 'utf8'), 'hello from the browser test\n');

    await goto(`/jobs/${job.id}`);
    await page.getByRole('heading', { name: `#${job.id}` }).waitFor();
    await page.getByText('Success', { exact: true }).waitFor();
    await page.getByTestId('output').getByText('hello.txt').first().waitFor();
  });

  it('shows live lines while a run streams, and the same lines stored after reopening', async () => {
    const tag = 'slow-src-live';
    const src = join(server.scratch, tag);
    await mkdir(src, { recursive: true });
    await createPair('e2e-live', `${src}/`, `${join(server.scratch, 'live-dst')}/`);
    const job = await runPair('e2e-live');

    const stream = page.waitForResponse((r) => r.url().includes(`/api/jobs/${job.id}/log/stream`));
    await goto(`/jobs/${job.id}`);
    await page.getByRole('heading', { name: `#${job.id}` }).waitFor();
    await stream;
    await server.signal(tag, 'start');

    const output = page.getByTestId('output');
    const live = output.locator('[data-kind="live"]');
    // The server stores and publishes output in batches: the first holds 50
    // stdout entries and the 4 stderr entries written meanwhile.
    await live.nth(53).waitFor();
    assert.equal(await output.locator('[data-kind="stored"]').count(), 0);
    await live.filter({ hasText: new RegExp(`${tag} line 1$`) }).waitFor();
    assert.equal(await live.filter({ hasText: new RegExp(`${tag} line 11$`) }).getAttribute('data-stream'), 'stderr');
    await page.getByText('Running', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Cancel Job' }).waitFor();
    await screenshot(page, 'job-live', { docs: true });

    await server.signal(tag, 'release');
    // The final status arrives over the stream, and the page then shows
    // what the database holds: every line once, as a stored line.
    await jobStatusBadge(page, job.id, 'Success').waitFor();
    const stored = output.locator('[data-kind="stored"]');
    await stored.nth(65).waitFor();
    assert.equal(await live.count(), 0, 'no line is labelled LIVE once the job has ended');
    assert.equal(await stored.count(), 66);
    await page.getByTestId('line-count').filter({ hasText: '66 lines' }).waitFor();

    await page.reload();
    await page.getByRole('heading', { name: `#${job.id}` }).waitFor();
    await stored.nth(65).waitFor();
    assert.equal(await live.count(), 0);
    const first = stored.filter({ hasText: new RegExp(`${tag} line 1$`) });
    assert.match(await first.textContent(), /^\d\d:\d\d:\d\d/);
    await screenshot(page, 'job-stored');

    const downloading = page.waitForEvent('download');
    await page.getByRole('button', { name: 'Download log' }).click();
    const download = await downloading;
    assert.equal(download.suggestedFilename(), `job-${job.id}.log`);
    const text = await readFile(await download.path(), 'utf8');
    assert.match(text, new RegExp(`^\\[[^\\]]+\\] \\[stdout\\] ${tag} line 1$`, 'm'));
    assert.match(text, new RegExp(`^\\[[^\\]]+\\] \\[stderr\\] ${tag} line 11$`, 'm'));
  });

  it('cancels a running job with a reason', async () => {
    const tag = 'slow-src-cancel';
    const src = join(server.scratch, tag);
    await mkdir(src, { recursive: true });
    await createPair('e2e-cancel', `${src}/`, `${join(server.scratch, 'cancel-dst')}/`);
    const job = await runPair('e2e-cancel');
    await waitFor(async () => (await jobStatus(job.id)) === 'running', { what: `job ${job.id} to run` });

    await goto(`/jobs/${job.id}`);
    await page.getByText('Running', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Cancel Job' }).click();
    const d = dialog(page, 'Cancel Job');
    await d.getByLabel('Reason (optional)').fill('stopped by the browser test');
    await screenshot(page, 'job-cancel-dialog');
    await d.getByRole('button', { name: 'Cancel Job' }).click();
    await toast(page, 'success', 'Job cancelled');
    await page.getByText('Cancelled', { exact: true }).waitFor();

    await waitFor(async () => (await apiJson(page, `/api/jobs/${job.id}`)).finished_at, { what: 'the run to stop' });
    await page.reload();
    const banner = page.getByRole('alert');
    await banner.getByText('Cancelled by user', { exact: true }).waitFor();
    await banner.getByText('[cancelled_user]').waitFor();
    await banner.getByRole('button', { name: 'View error' }).click();
    const report = dialog(page, 'Job Failed');
    await report.getByText('Error Message').waitFor();
    await screenshot(page, 'job-error-dialog');
    await report.getByRole('button', { name: 'Close', exact: true }).click();
    await report.waitFor({ state: 'detached' });
  });

  it('filters the job history and shows older jobs only for "All time"', async () => {
    const [pair] = (await apiJson(page, '/api/sync-pairs')).filter((p) => p.name === 'e2e-local');
    sql(
      server.dbPath,
      `INSERT INTO jobs (sync_pair_id, trigger_type, status, started_at, finished_at, created_at)
       VALUES (${pair.id}, 'scheduled', 'failed', datetime('now', '-60 days'), datetime('now', '-60 days', '+5 seconds'), datetime('now', '-60 days'));`,
    );
    const all = await apiJson(page, '/api/jobs?limit=100');
    const old = all.find((j) => j.trigger_type === 'scheduled');
    assert.ok(old, 'the old job is stored');

    const first = page.waitForRequest((r) => r.url().includes('/api/jobs?'));
    await goto('/jobs');
    const from = new URL((await first).url()).searchParams.get('from');
    assert.match(from, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    const table = page.getByRole('table');
    await table.getByRole('link', { name: `#${all[0].id}` }).waitFor();
    assert.equal(await table.getByRole('link', { name: `#${old.id}`, exact: true }).count(), 0);
    await page.getByText(`${all.length - 1} jobs found`).waitFor();

    const allTime = page.waitForRequest((r) => r.url().includes('/api/jobs?') && !r.url().includes('from='));
    await page.getByLabel('Time range').selectOption({ label: 'All time' });
    await allTime;
    await table.getByRole('link', { name: `#${old.id}`, exact: true }).waitFor();
    await page.getByText(`${all.length} jobs found`).waitFor();

    await page.getByLabel('Status').selectOption({ label: 'Cancelled' });
    await page.getByText('1 job found').waitFor();
    await page.getByLabel('Sync pair').selectOption({ label: 'e2e-local' });
    await page.getByText('No jobs found').waitFor();
    await page.getByText('Try adjusting your filters').waitFor();
    await page.getByRole('button', { name: 'Clear filters' }).click();
    await table.getByRole('link', { name: `#${all[0].id}` }).waitFor();
    assert.equal(await page.getByLabel('Time range').inputValue(), '7d');
    await screenshot(page, 'job-history', { docs: true });
  });

  it('shows the recent jobs on the dashboard', async () => {
    await goto('/');
    await page.getByRole('heading', { name: 'Recent Jobs' }).waitFor();
    const recent = await apiJson(page, '/api/jobs?limit=5');
    for (const job of recent) await page.getByRole('link', { name: `#${job.id}`, exact: true }).waitFor();
    await screenshot(page, 'dashboard', { docs: true });
  });
});

describe('settings', () => {
  it('shows the server public key and downloads it as tidewell.pub', async () => {
    await goto('/settings');
    const key = page.getByTestId('server-pubkey');
    await key.filter({ hasText: /^ssh-ed25519 / }).waitFor();
    const text = (await key.textContent()).trim();
    const onDisk = (await readFile(join(server.dataDir, 'ssh', 'id_ed25519.pub'), 'utf8')).trim();
    assert.equal(text, onDisk);
    const downloading = page.waitForEvent('download');
    await page.getByRole('button', { name: 'Download .pub' }).click();
    const download = await downloading;
    assert.equal(download.suggestedFilename(), 'tidewell.pub');
    assert.equal((await readFile(await download.path(), 'utf8')).trim(), onDisk);
    await page.getByText('Quick Reference').waitFor();
    await screenshot(page, 'settings');
  });
});

describe('narrow screens', () => {
  it('puts the navigation behind a menu button', async () => {
    const phone = await browser.context.newPage();
    try {
      await phone.setViewportSize({ width: 390, height: 844 });
      await phone.goto(`${server.url}/jobs`);
      await phone.getByRole('heading', { name: 'Job History' }).waitFor();
      const menu = phone.getByRole('button', { name: 'Open menu' });
      await menu.waitFor();
      assert.equal(await phone.getByRole('link', { name: 'Machines' }).count(), 0);
      await menu.click();
      await phone.getByRole('link', { name: 'Machines' }).click();
      await phone.getByRole('heading', { name: 'Machines' }).waitFor();
      await phone.getByRole('button', { name: 'Open menu' }).click();
      await screenshot(phone, 'phone-menu', { docs: true });
    } finally {
      await phone.close();
    }
  });
});

describe('logout', () => {
  it('ends the session', async () => {
    await goto('/');
    await page.getByRole('button', { name: 'Logout' }).click();
    await page.getByText('Sign in to your account').waitFor();
    await goto('/machines');
    await page.getByText('Sign in to your account').waitFor();
    assert.equal(new URL(page.url()).pathname, '/login');
  });
});
