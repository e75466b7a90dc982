// Page checks shared by the browser tests: accessibility with axe-core and
// the layout rules every screen keeps at every width.
import { createRequire } from 'node:module';
import { readFile } from 'node:fs/promises';

const require = createRequire(import.meta.url);
const axeSource = await readFile(require.resolve('axe-core/axe.min.js'), 'utf8');

/**
 * The serious and critical axe-core violations of the page, as short texts.
 * axe is evaluated through the debugging protocol, not added as an inline
 * script tag, so the page's Content-Security-Policy stays in force.
 */
export async function accessibilityProblems(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(`${axeSource}\n;true`);
  const results = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return results.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .flatMap((v) => v.nodes.map((n) => `${v.id} (${v.impact}): ${n.target.join(' ')} — ${n.failureSummary?.split('\n').slice(1).join(' ').trim()}`));
}

/**
 * What breaks the layout rules: a page wider than the window, a control that
 * is shown but lies (partly) outside the window, a value cut by its box.
 */
export async function layoutProblems(page) {
  return page.evaluate(() => {
    const problems = [];
    const width = window.innerWidth;
    const doc = document.documentElement;
    if (doc.scrollWidth > width) problems.push(`page is ${doc.scrollWidth} px wide in a ${width} px window`);
    const name = (el) => (el.getAttribute('aria-label') || el.textContent || el.tagName).trim().slice(0, 40);
    for (const el of document.querySelectorAll('button, a[href], select, input, textarea, [role="switch"]')) {
      const box = el.getBoundingClientRect();
      if (box.width === 0 && box.height === 0) continue; // not shown
      if (getComputedStyle(el).visibility === 'hidden') continue;
      if (box.left < -0.5 || box.right > width + 0.5) {
        problems.push(`${el.tagName.toLowerCase()} "${name(el)}" spans x ${Math.round(box.left)}..${Math.round(box.right)} outside 0..${width}`);
      }
    }
    for (const el of document.querySelectorAll('[data-testid="info-value"]')) {
      if (el.scrollWidth > el.clientWidth + 0.5) problems.push(`value "${el.textContent}" is cut`);
    }
    return problems;
  });
}
