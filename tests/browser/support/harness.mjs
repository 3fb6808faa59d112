// What every browser check shares: the running business of the project's
// mode, the fault watch on a page, the accessibility check, signing in,
// 2-step codes, and the check of one page entry at both widths.
import { test as base, expect } from '@playwright/test';
import AxeBuilder from '@axe-core/playwright';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { outDir } from './paths.mjs';
import { startBusiness } from './kestrum.mjs';

export { expect };

export const WIDTHS = [
  { width: 1280, height: 800 },
  { width: 390, height: 844 },
];

export const test = base.extend({
  mode: ['local', { option: true, scope: 'worker' }],
  business: [
    async ({ mode }, use) => {
      const b = await startBusiness(mode);
      try {
        await use(b);
      } finally {
        await b.close();
      }
    },
    { scope: 'worker', timeout: 120_000 },
  ],
});

// The current time-based code of a base32 secret (RFC 6238: 30 s, 6 digits).
export function totp(secret, when = Date.now()) {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  let bits = '';
  for (const ch of secret.replace(/=+$/, '').toUpperCase()) bits += alphabet.indexOf(ch).toString(2).padStart(5, '0');
  const key = Buffer.from(bits.match(/.{8}/g).map((b) => parseInt(b, 2)));
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(when / 1000 / 30)));
  const mac = crypto.createHmac('sha1', key).update(counter).digest();
  const at = mac[mac.length - 1] & 0xf;
  return String((mac.readUInt32BE(at) & 0x7fffffff) % 1_000_000).padStart(6, '0');
}

function sameOrigin(url, origins) {
  try {
    return origins.has(new URL(url).origin);
  } catch {
    return false;
  }
}

// Watches a page for what must never happen on it: console errors, uncaught
// exceptions, failed requests for the application's own files, and
// Content-Security-Policy violations. `faults()` lists what was seen.
export async function watch(page, origins) {
  const own = new Set(origins.map((u) => new URL(u).origin));
  const seen = [];
  let documentStatus = null;
  page.on('console', (msg) => {
    if (msg.type() !== 'error') return;
    const where = msg.location();
    // The page's own error status (a 404 page) is its answer, not a fault.
    if (/^Failed to load resource: the server responded with a status of/.test(msg.text()) &&
        where.url === page.url()) {
      return;
    }
    seen.push(`console error: ${msg.text()}${where.url ? ` (${where.url}:${where.lineNumber})` : ''}`);
  });
  page.on('pageerror', (err) => seen.push(`uncaught exception: ${err.message}`));
  // A link that answers an attachment becomes a download: the browser calls
  // off its navigation, which is the download, not a fault.
  const downloads = new Set();
  page.on('download', (d) => downloads.add(d.url()));
  page.on('requestfailed', (req) => {
    // A script that asks again (a picker's suggestions as a person types)
    // calls off the question it asked before: that is not a fault.
    const calledOff = req.failure()?.errorText === 'net::ERR_ABORTED' && ['fetch', 'xhr'].includes(req.resourceType());
    if (sameOrigin(req.url(), own) && !calledOff) seen.push(`request failed: ${req.method()} ${req.url()} (${req.failure()?.errorText})`);
  });
  page.on('response', (resp) => {
    const req = resp.request();
    if (!sameOrigin(resp.url(), own)) return;
    if (req.isNavigationRequest() && req.frame() === page.mainFrame()) {
      documentStatus = resp.status();
      return;
    }
    if (resp.status() >= 400) {
      seen.push(`${req.resourceType()} failed: ${req.method()} ${new URL(resp.url()).pathname} answered ${resp.status()}`);
    }
  });
  await page.exposeFunction('__krViolation', (v) => {
    seen.push(`CSP violation: ${v.directive} blocked ${v.blocked || 'inline code'}${v.sample ? ` "${v.sample}"` : ''}` +
      ` (${v.source || 'page'}:${v.line})`);
  });
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__krViolation({
        directive: e.effectiveDirective,
        blocked: e.blockedURI,
        sample: e.sample,
        source: e.sourceFile,
        line: e.lineNumber,
      });
    });
  });
  return {
    faults: () => seen.filter((f) => ![...downloads].some((u) => f === `request failed: GET ${u} (net::ERR_ABORTED)`)),
    documentStatus: () => documentStatus,
  };
}

// Whether the page scrolls sideways at its width, naming the widest things.
export async function sideways(page) {
  return page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const total = document.documentElement.scrollWidth;
    if (total <= width) return null;
    const name = (el) =>
      el.tagName.toLowerCase() + (el.id ? `#${el.id}` : '') +
      [...el.classList].map((c) => `.${c}`).join('');
    const over = [...document.body.querySelectorAll('*')]
      .filter((el) => el.getBoundingClientRect().right > width + 0.5)
      .filter((el) => !el.parentElement || el.parentElement.getBoundingClientRect().right <= width + 0.5)
      .slice(0, 3)
      .map((el) => `${name(el)} (${Math.round(el.getBoundingClientRect().width)} px wide)`);
    return `the page is ${total} px wide at ${width} px${over.length ? `; too wide: ${over.join(', ')}` : ''}`;
  });
}

// What is cut off or sticks out at the page's width: each element whose
// content is wider than its own box (a table scrolling inside its frame,
// a word running past its card), naming the innermost ones; an empty list
// when everything fits. Form controls scroll their own text, and text
// shortened on purpose (an ellipsis) or hidden for screen readers only is
// no fault.
export async function overflowing(page) {
  return page.evaluate(() => {
    const name = (el) =>
      el.tagName.toLowerCase() + (el.id ? `#${el.id}` : '') +
      [...el.classList].map((c) => `.${c}`).join('');
    const own = new Set(['INPUT', 'TEXTAREA', 'SELECT', 'OPTION', 'IMG', 'CANVAS', 'VIDEO', 'IFRAME', 'BR']);
    // Inside something clipped to nothing: text for screen readers only.
    const unseen = (el) => {
      for (let e = el; e; e = e.parentElement) {
        const s = getComputedStyle(e);
        if (s.clip !== 'auto' || s.clipPath !== 'none') return true;
      }
      return false;
    };
    const over = [];
    for (const el of document.body.querySelectorAll('*')) {
      if (!(el instanceof HTMLElement) || own.has(el.tagName)) continue;
      const box = el.clientWidth;
      // Inline, not shown, or a screen reader's text of one pixel.
      if (box < 4) continue;
      if (el.scrollWidth <= box + 1) continue;
      if (getComputedStyle(el).textOverflow === 'ellipsis' || unseen(el)) continue;
      over.push(el);
    }
    return over
      .filter((el) => !over.some((o) => o !== el && el.contains(o)))
      .slice(0, 4)
      .map((el) => `${name(el)} holds ${el.scrollWidth} px in ${el.clientWidth} px`);
  });
}

// The serious and critical accessibility faults axe-core finds on the page
// as it is now (contrast, labels, landmarks, names of buttons and links and
// the rest of WCAG 2.1 A and AA), one line each; an empty list when none.
export async function axeFaults(page, label) {
  // Only the faults are asked for: listing every rule that passed, with each
  // element it passed on, took a third of the time on long pages. axe runs
  // in the page itself: by default the driver gathers each frame's findings
  // and joins them in a blank page of its own, which cost three times the
  // checks themselves; the pages have no frames from other sites, the one
  // thing the joined run adds (both ways found the same faults on every page).
  const found = await new AxeBuilder({ page })
    .withTags(['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'])
    .setLegacyMode(true)
    .options({ resultTypes: ['violations'] })
    .analyze();
  return found.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => {
      const where = v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join('; ');
      return `${label}: axe ${v.impact} ${v.id}: ${v.help} (${v.nodes.length}× ${where})`;
    });
}

// Signs in through the sign-in page as `account`. With a 2-step person the
// code is typed too unless `stopAtCode`. With `next` the sign-in page is
// asked to go there afterwards, as it is when a person opens a page signed
// out.
export async function signIn(page, baseUrl, account, { stopAtCode = false, next = null } = {}) {
  await page.goto(`${baseUrl}/login${next ? `?next=${encodeURIComponent(next)}` : ''}`);
  await page.fill('#username', account.username);
  await page.fill('#password', account.password);
  await Promise.all([page.waitForURL((u) => !u.pathname.endsWith('/login')), page.click('button[type=submit]')]);
  if (account.two_step_secret && !stopAtCode) {
    await page.fill('#code', totp(account.two_step_secret));
    await Promise.all([page.waitForURL((u) => !u.pathname.startsWith('/login')), page.click('button[type=submit]')]);
  }
}

export function screenshotPath(mode, name, width) {
  const dir = path.join(outDir, 'screens', mode);
  fs.mkdirSync(dir, { recursive: true });
  return path.join(dir, `${name}-${width}.png`);
}

// Checks one entry of the page list at both widths: loaded as its role, it
// answers its status, shows what it must, has no fault and no serious
// accessibility fault, fits a phone with nothing cut off at either
// width, and leaves a screenshot of each width.
//
// Both widths share one browser context, signed in once and resized in
// between: a context of its own per width started a fresh set of browser
// processes and a sign-in each time, a fifth of the checks' work. An entry
// that is about signing in itself (stopped at the code, or with sign-in off)
// still starts afresh at each width.
export async function checkEntry(browser, business, entry) {
  const problems = [];
  const fresh = Boolean(entry.stopAtCode || entry.signInOff);
  let context = null;
  let page = null;
  let w = null;
  let signedIn = false;
  try {
    for (const size of WIDTHS) {
      const label = `${entry.name} (${business.mode}, ${size.width} px)`;
      if (!context || fresh) {
        if (context) await context.close();
        context = await browser.newContext({ viewport: size });
        page = await context.newPage();
        w = await watch(page, [business.programUrl, business.probeUrl]);
        signedIn = false;
      } else {
        // Off the last width's page first: what it would fetch for the new
        // width is no fault of the page being checked.
        await page.goto('about:blank');
        await page.setViewportSize(size);
      }
      const faultsBefore = w.faults().length;
      if (entry.signInOff) business.setSignIn(false);
      try {
        if (entry.role && !signedIn) {
          const account = business.account(entry.role);
          if (!account) throw new Error(`${label}: the fixture has no ${entry.role}`);
          // Straight on to the page: the dashboard a plain sign-in lands on
          // would be drawn for nothing.
          const next = entry.probe || entry.stopAtCode ? null : entry.path;
          await signIn(page, business.programUrl, account, { stopAtCode: entry.stopAtCode, next });
          signedIn = true;
        }
        const here = () => {
          const u = new URL(page.url());
          return u.origin === new URL(business.programUrl).origin && u.pathname + u.search === entry.path;
        };
        if (entry.probe) await page.goto(business.probeUrl + entry.probe);
        else if (entry.path && !(entry.role && here())) await page.goto(business.programUrl + entry.path);
        await page.waitForLoadState('load');
        // A page that answers with a wait page first (a COA being read)
        // is checked once it has come.
        if (entry.ready) await entry.ready(page);
        const status = w.documentStatus();
        if (status !== (entry.status ?? 200)) problems.push(`${label}: answered ${status}, not ${entry.status ?? 200}`);
        if (entry.heading) {
          const h1 = await page.locator('h1').first().textContent({ timeout: 5_000 }).catch(() => null);
          if (h1?.trim() !== entry.heading) problems.push(`${label}: heading ${JSON.stringify(h1)}, not "${entry.heading}"`);
        }
        if (entry.steps) await entry.steps(page, { business, label, expect });
        if (size.width < 600) {
          const wide = await sideways(page);
          if (wide) problems.push(`${label}: scrolls sideways: ${wide}`);
        }
        for (const cut of await overflowing(page)) problems.push(`${label}: does not fit: ${cut}`);
        problems.push(...(await axeFaults(page, label)));
        // The gallery of every page (run.sh leaves it out on a small machine,
        // where the full-page pictures took a third of the checks' time).
        if (process.env.KR_BROWSER_SHOTS !== '0')
          await page.screenshot({ path: screenshotPath(business.mode, entry.name, size.width), fullPage: true });
        for (const f of w.faults().slice(faultsBefore)) problems.push(`${label}: ${f}`);
      } catch (e) {
        // The first line says what failed; the locator and what was seen
        // say where, and the page as it stood is kept beside the others.
        const lines = e.message.split('\n');
        const where = lines.filter((l) => /^\s*(Locator|Expected|Received)/.test(l)).map((l) => l.trim());
        problems.push(`${label}: ${[lines[0], ...where].join('; ')}`);
        await page
          .screenshot({ path: screenshotPath(business.mode, `${entry.name}-fault`, size.width), fullPage: true })
          .catch(() => {});
        // What the failed steps left is no start for the next width.
        await context.close();
        context = null;
      } finally {
        if (entry.signInOff) business.setSignIn(business.mode === 'local');
      }
    }
  } finally {
    if (context) await context.close();
  }
  if (problems.length) throw new Error(`${problems.length} fault(s):\n  ${problems.join('\n  ')}`);
}
