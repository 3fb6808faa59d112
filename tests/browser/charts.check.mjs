// The monthly sales chart in a real browser, on the probe server's chart
// page (/__probe/charts/<case>) with the shipped stylesheet and tooltip
// script: in a light and a dark theme the marks take the theme's series
// colours while the markup carries none, hit areas stay invisible, the
// peak label stays inside the picture, and a month's tooltip shows on
// pointer hover and on keyboard focus, built from text. No console errors
// and no Content-Security-Policy violations; a screenshot of each.
import { test, expect, watch, signIn, sideways, axeFaults, screenshotPath, WIDTHS } from './support/harness.mjs';

const [WIDE, PHONE] = WIDTHS;
const CASES = [
  ['worked', ''],
  ['worked', '?profit=0'],
  ['year', ''],
  ['one', ''],
  ['two-years', ''],
  ['three-years', ''],
  ['zeros', ''],
  ['losses', ''],
];

// Signs the owner in once and opens the chart at `path`; `show(path)` opens
// another chart in the same signed-in page.
async function openChart(browser, business, path, { size = WIDE } = {}) {
  const context = await browser.newContext({ viewport: size });
  const page = await context.newPage();
  const w = await watch(page, [business.probeUrl]);
  await signIn(page, business.probeUrl, business.account('owner'));
  const shown = [];
  const show = async (where) => {
    shown.push(where);
    await page.goto(business.probeUrl + where);
    await expect(page.locator('svg.viz-svg')).toBeVisible();
  };
  await show(path);
  return {
    page,
    show,
    done: async () => {
      await context.close();
      expect(w.faults(), `faults seen on ${shown.join(', ')}`).toEqual([]);
    },
  };
}

// What the browser made of the chart: colours as computed, and the boxes.
async function looks(page) {
  return page.evaluate(() => {
    const svg = document.querySelector('svg.viz-svg');
    const css = (sel, prop) => {
      const el = svg.querySelector(sel);
      return el ? getComputedStyle(el)[prop] : null;
    };
    const root = getComputedStyle(document.documentElement);
    const probe = document.createElement('span');
    document.body.appendChild(probe);
    const colour = (v) => {
      probe.style.color = `var(${v})`;
      return getComputedStyle(probe).color;
    };
    const series = [colour('--series-1'), colour('--series-2'), colour('--series-3')];
    probe.remove();
    const box = svg.getBoundingClientRect();
    const label = svg.querySelector('.dlabel');
    const lb = label ? label.getBoundingClientRect() : null;
    return {
      painted: svg.querySelectorAll('[fill], [stroke], [style], [color]').length,
      series,
      surface: root.getPropertyValue('--surface').trim(),
      bar1: css('.bar.s1', 'fill'),
      bar2: css('.bar.s2', 'fill'),
      line: css('.line.s3', 'stroke'),
      lineFill: css('.line.s3', 'fill'),
      dotStroke: css('.dot.s3', 'stroke'),
      hitFill: css('.hit', 'fill'),
      hitStroke: css('.hit', 'stroke'),
      labelInside: lb ? lb.top >= box.top && lb.bottom <= box.bottom && lb.left >= box.left && lb.right <= box.right : null,
      hits: svg.querySelectorAll('rect.hit').length,
    };
  });
}

test('the chart follows the theme, in every case', async ({ browser, business }) => {
  test.skip(business.mode !== 'local', 'the chart looks the same in both modes');
  // Sixteen pages, each checked for accessibility and photographed.
  test.slow();
  const colours = {};
  try {
    for (const theme of ['light', 'dark']) {
      business.setMeta('theme', theme);
      const [first, firstQuery] = CASES[0];
      const { page, show, done } = await openChart(browser, business, `/__probe/charts/${first}${firstQuery}`);
      for (const [index, [name, query]] of CASES.entries()) {
        const shot = `chart-${name}${query ? '-no-profit' : ''}-${theme}`;
        if (index > 0) await show(`/__probe/charts/${name}${query}`);
        const l = await looks(page);
        expect(l.painted, `${shot}: the markup carries no colour`).toBe(0);
        if (l.bar1) expect(l.bar1, `${shot}: revenue colour`).toBe(l.series[0]);
        if (l.bar2) expect(l.bar2, `${shot}: profit colour`).toBe(l.series[1]);
        expect(l.line, `${shot}: cash line colour`).toBe(l.series[2]);
        expect(l.lineFill, `${shot}: the line is unfilled`).toBe('none');
        expect(l.hitFill, `${shot}: hit areas are invisible`).toBe('rgba(0, 0, 0, 0)');
        expect(l.hitStroke).toBe('none');
        if (l.labelInside !== null) expect(l.labelInside, `${shot}: the peak label is inside the picture`).toBe(true);
        if (name === 'zeros') expect(await page.locator('svg .bar').count()).toBe(0);
        if (query) expect(await page.locator('svg .bar.s2').count()).toBe(0);
        colours[theme] = l.series;
        expect(await axeFaults(page, shot)).toEqual([]);
        await page.locator('#chart').screenshot({ path: screenshotPath(business.mode, shot, WIDE.width) });
      }
      await done();
    }
  } finally {
    business.setMeta('theme', '');
  }
  expect(colours.light, 'the series colours follow the theme').not.toEqual(colours.dark);
});

test('a month shows its tooltip on hover and on keyboard focus', async ({ browser, business }) => {
  test.skip(business.mode !== 'local', 'the chart behaves the same in both modes');
  const { page, done } = await openChart(browser, business, '/__probe/charts/worked');
  const tip = page.locator('.viz-tip');

  const november = page.locator('rect.hit').first();
  await november.hover();
  await expect(tip).toBeVisible();
  await expect(tip.locator('.viz-tip-title')).toHaveText('November 2025');
  await expect(tip.locator('.viz-tip-row')).toHaveText([
    'Revenue$1,200.00',
    'Gross profit\u2212$50.00',
    'Cash received$900.00',
    'Orders3',
    'Margin-4.2%',
  ]);
  await page.mouse.move(5, 5);
  await expect(tip).toBeHidden();

  // From the keyboard: Tab until a month's hit area has the focus.
  let focused = '';
  for (let i = 0; i < 80 && !focused.startsWith('December'); i++) {
    await page.keyboard.press('Tab');
    focused = await page.evaluate(() => {
      const el = document.activeElement;
      return el && el.matches('rect.hit') ? el.getAttribute('aria-label') : '';
    });
  }
  expect(focused).toBe('December 2025: revenue $3,400.00, gross profit $1,400.00, cash received $3,000.00');
  await expect(tip).toBeVisible();
  await expect(tip.locator('.viz-tip-title')).toHaveText('December 2025');
  await page.screenshot({ path: screenshotPath(business.mode, 'chart-keyboard-tooltip', WIDE.width) });
  await page.keyboard.press('Escape');
  await expect(tip).toBeHidden();
  await done();
});

test('hostile texts come back as text, and a template draws with the same tooltips', async ({ browser, business }) => {
  test.skip(business.mode !== 'local', 'the chart behaves the same in both modes');
  const { page, done } = await openChart(browser, business, '/__probe/charts/hostile');
  const nasty = 'Q"1 \'x\' & <b>';
  const hit = page.locator('rect.hit').nth(1);
  expect(await hit.getAttribute('aria-label')).toMatch(new RegExp(`^${nasty.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}: `));
  await hit.focus();
  await expect(page.locator('.viz-tip .viz-tip-title')).toHaveText(nasty);
  expect(await page.locator('.viz-tip b').count(), 'no markup from the tooltip text').toBe(0);

  const mark = page.locator('.probe-mark');
  await expect(mark).toHaveText('$1,234.50');
  await mark.hover();
  await expect(page.locator('.viz-tip .viz-tip-title')).toHaveText('A "quoted" & <odd> \'title\'');
  await expect(page.locator('.viz-tip .viz-tip-row')).toHaveText(['Amount\u2212$1,234.50']);
  await done();

  // On a phone the chart shrinks with the page instead of scrolling sideways.
  const phone = await openChart(browser, business, '/__probe/charts/year', { size: PHONE });
  expect(await sideways(phone.page)).toBeNull();
  await phone.page.locator('#chart').screenshot({ path: screenshotPath(business.mode, 'chart-year-phone', PHONE.width) });
  await phone.done();
});
