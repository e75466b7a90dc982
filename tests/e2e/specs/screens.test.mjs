// Every screen at phone, tablet and desktop widths: no sideways scrolling of
// the page, every control inside the window, the top bar on one line or
// behind the menu button, no serious or critical axe-core violation; with
// screenshots at 390 and 1280 pixels.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { launchBrowser } from '../lib/browser.mjs';
import { accessibilityProblems, layoutProblems } from '../lib/checks.mjs';
import { sql, startServer, waitFor } from '../lib/server.mjs';
import { apiJson, apiPost, dialog, screenshot, signedInPage, toast } from '../lib/ui.mjs';

const WIDTHS = [360, 390, 768, 1024, 1280, 1920];
const SCREENSHOT_WIDTHS = new Set([390, 1280]);
// From this width on the whole navigation sits in the top bar.
const FULL_NAV_WIDTH = 1024;

let server;
let browser;
let page;
let activeJob;

const post = (path, data) => apiPost(page, path, data);

before(async () => {
  server = await startServer({ name: 'screens-server' });
  browser = await launchBrowser();
  page = await signedInPage(browser, server);

  // Enough of everything that each screen shows its longest texts.
  const key = await post('/api/ssh-keys', { label: 'backup-key', generate: true });
  const nas = await post('/api/machines', {
    name: 'nas-in-the-basement',
    host: '192.168.178.20',
    port: 2222,
    ssh_key_id: key.id,
    mac_address: '02:00:00:00:00:02',
    wol_enabled: true,
    broadcast_addr: '127.0.0.1',
    wake_timeout_seconds: 240,
    wake_check_interval_seconds: 5,
  });
  await post('/api/machines', { name: 'laptop', host: 'laptop.lan', port: 22 });
  sql(server.dbPath, `UPDATE machines SET status = 'online', last_seen_at = datetime('now', '-5 minutes') WHERE id = ${nas.id};`);

  const src = join(server.scratch, 'screens-src');
  await mkdir(src, { recursive: true });
  const local = await post('/api/sync-pairs', { name: 'photos', source_path: `${src}/`, dest_path: `${join(server.scratch, 'screens-dst')}/` });
  await post('/api/sync-pairs', {
    name: 'documents to the nas',
    source_path: '/srv/documents/projects/2026/quarterly-reports-and-invoices/',
    dest_machine_id: nas.id,
    dest_path: '/volume1/backup/documents/projects/2026/quarterly-reports-and-invoices/',
    direction: 'mirror',
  });
  await post('/api/sync-pairs', { name: 'music (pull)', source_path: '/srv/music/', source_machine_id: nas.id, dest_path: '/home/me/Music/', direction: 'pull' });

  const done = await post(`/api/sync-pairs/${local.id}/run`);
  await waitFor(async () => (await apiJson(page, `/api/jobs/${done.id}`)).status === 'success', { what: 'the local run to succeed' });
  sql(
    server.dbPath,
    `INSERT INTO jobs (sync_pair_id, trigger_type, status, started_at, finished_at, error_code, error_message)
     VALUES (${local.id}, 'scheduled', 'failed', datetime('now', '-2 hours'), datetime('now', '-2 hours', '+42 seconds'), 'exit_code', 'rsync exited with code 23');`,
  );
  // A run that waits for a start signal that never comes stays "running".
  const slowSrc = join(server.scratch, 'slow-src-screens');
  await mkdir(slowSrc, { recursive: true });
  const slow = await post('/api/sync-pairs', { name: 'slow-src-screens', source_path: `${slowSrc}/`, dest_path: `${join(server.scratch, 'slow-dst')}/` });
  activeJob = await post(`/api/sync-pairs/${slow.id}/run`);
  await waitFor(async () => (await apiJson(page, `/api/jobs/${activeJob.id}`)).status === 'running', { what: 'the slow run to start' });
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

function screens() {
  return [
    { name: 'dashboard', path: '/', heading: 'Dashboard' },
    { name: 'machines', path: '/machines', heading: 'Machines' },
    { name: 'sync-pairs', path: '/sync-pairs', heading: 'Sync Pairs' },
    { name: 'job-history', path: '/jobs', heading: 'Job History', ready: (p) => p.getByRole('table').waitFor() },
    { name: 'job', path: `/jobs/${activeJob.id}`, heading: `#${activeJob.id}` },
    { name: 'ssh-keys', path: '/ssh-keys', heading: 'SSH Keys', ready: (p) => p.getByRole('article').first().waitFor() },
    { name: 'settings', path: '/settings', heading: 'Settings', ready: (p) => p.getByTestId('server-pubkey').filter({ hasText: /^ssh-ed25519 / }).waitFor() },
  ];
}

async function expectSound(what) {
  assert.deepEqual(await layoutProblems(page), [], `layout of ${what}`);
  assert.deepEqual(await accessibilityProblems(page), [], `accessibility of ${what}`);
}

/** The top bar: every link on one line from FULL_NAV_WIDTH on, else a menu button. */
async function checkTopBar(width) {
  const menu = page.getByRole('button', { name: 'Open menu' });
  if (width < FULL_NAV_WIDTH) {
    assert.ok(await menu.isVisible(), `menu button at ${width}`);
    return;
  }
  assert.equal(await menu.isVisible(), false, `no menu button at ${width}`);
  const boxes = await page.getByRole('navigation', { name: 'Main' }).getByRole('link').evaluateAll((links) =>
    links.map((l) => ({ top: l.getBoundingClientRect().top, height: l.getBoundingClientRect().height })),
  );
  assert.equal(boxes.length, 6);
  for (const b of boxes) {
    assert.equal(b.top, boxes[0].top, `nav links on one line at ${width}`);
    assert.ok(b.height <= 40, `nav link ${b.height} px tall at ${width}`);
  }
}

/** Rows of a table whose cells do not wrap are all as tall as one another. */
async function rowHeights() {
  return page.locator('tbody tr').evaluateAll((rows) => rows.map((r) => Math.round(r.getBoundingClientRect().height)));
}

describe('every screen at every width', () => {
  for (const width of WIDTHS) {
    it(`holds at ${width} px`, async () => {
      await page.setViewportSize({ width, height: 900 });
      for (const s of screens()) {
        await page.goto(`${server.url}${s.path}`);
        await page.getByRole('heading', { name: s.heading, exact: true }).waitFor();
        await s.ready?.(page);
        await checkTopBar(width);
        await expectSound(`${s.name} at ${width} px`);
        if (SCREENSHOT_WIDTHS.has(width)) await screenshot(page, `${s.name}-${width}`);

        if (s.name === 'sync-pairs' && width >= FULL_NAV_WIDTH) {
          // Each row's actions sit on one line, as tall as the icon buttons.
          const groups = await page.locator('tbody tr td:last-child').evaluateAll((cells) =>
            cells.map((c) => [...c.querySelectorAll('button')].map((b) => ({ top: b.getBoundingClientRect().top, height: b.getBoundingClientRect().height }))),
          );
          for (const buttons of groups) {
            for (const b of buttons) {
              assert.equal(b.top, buttons[0].top, 'actions of a row on one line');
              assert.ok(b.height <= 36, `action ${b.height} px tall`);
            }
          }
        }
        if (s.name === 'job-history' && width >= FULL_NAV_WIDTH) {
          const heights = await rowHeights();
          assert.ok(heights.length >= 3);
          assert.deepEqual(new Set(heights).size, 1, `rows of one height: ${heights}`);
          const cancel = page.getByRole('button', { name: `Cancel job ${activeJob.id}` });
          await cancel.hover();
          await page.getByText('Cancel job', { exact: true }).waitFor({ state: 'visible' });
        }
      }

      await page.goto(`${server.url}/sync-pairs`);
      await page.getByRole('button', { name: 'Add Sync Pair' }).click();
      const d = dialog(page, 'Add Sync Pair');
      await d.getByLabel('Source Path').fill('/srv/docs');
      await d.getByLabel('Dest Path').fill('/backup/docs');
      await d.getByLabel('Direction').selectOption({ label: 'Pull' });
      await d.getByText('Copies Local server:/backup/docs → Local server:/srv/docs').waitFor();
      await expectSound(`the sync pair dialog at ${width} px`);
      if (SCREENSHOT_WIDTHS.has(width)) await screenshot(page, `sync-pair-dialog-${width}`);
    });
  }

  it('explains why a pair with job history or a machine in use cannot be deleted', async () => {
    await page.setViewportSize({ width: 1280, height: 900 });
    const refusals = [
      { path: '/sync-pairs', name: 'photos', title: 'Delete Sync Pair', text: 'sync pair has job history; disable it instead' },
      { path: '/machines', name: 'nas-in-the-basement', title: 'Delete Machine', text: 'machine is used by sync pairs' },
    ];
    for (const r of refusals) {
      await page.goto(`${server.url}${r.path}`);
      await page.getByRole('button', { name: `Delete ${r.name}` }).click();
      await dialog(page, r.title).getByRole('button', { name: 'Delete' }).click();
      await toast(page, 'error', r.text);
      await page.getByRole('cell', { name: r.name, exact: true }).waitFor();
    }
  });

  it('keeps the sign-in page sound at every width', async () => {
    await browser.context.clearCookies();
    for (const width of WIDTHS) {
      await page.setViewportSize({ width, height: 900 });
      await page.goto(`${server.url}/login`);
      await page.getByText('Sign in to your account').waitFor();
      await expectSound(`sign-in at ${width} px`);
    }
  });
});
