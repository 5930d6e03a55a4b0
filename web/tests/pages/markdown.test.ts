import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { build, type Rollup } from 'vite';
import type { Page } from 'playwright-core';

import { launchBrowser, type Browser } from './support/browser';

// The sanitiser is only as good as the engine's own parser, so the markdown module runs in a real
// browser: built on its own into a script that a blank page loads.
const ENTRY = fileURLToPath(new URL('../../src/common/markdown.tsx', import.meta.url));

async function bundle(): Promise<string> {
  const out = (await build({
    configFile: false,
    logLevel: 'silent',
    define: { 'process.env.NODE_ENV': '"production"' },
    build: {
      write: false,
      lib: { entry: ENTRY, formats: ['iife'], name: 'KelvoMarkdown' },
      rollupOptions: { external: [] },
    },
  })) as Rollup.RollupOutput[] | Rollup.RollupOutput;
  const chunk = (Array.isArray(out) ? out[0] : out).output.find((o) => o.type === 'chunk');
  if (!chunk || chunk.type !== 'chunk') throw new Error('the markdown module built to no script');
  return chunk.code;
}

let browser: Browser;
let page: Page;

beforeAll(async () => {
  const [code, b] = await Promise.all([bundle(), launchBrowser()]);
  browser = b;
  page = await browser.context.newPage();
  await page.setContent('<!doctype html><html><body><div id="host"></div></body></html>');
  await page.addScriptTag({ content: code });
});
afterAll(async () => {
  await browser?.close();
});

interface Rendered {
  html: string;
  text: string;
  // Elements and attributes that could run script, load something or navigate.
  dangers: string[];
}

// Renders in the page and places the result in the live document, as the dialog does.
function render(source: string, formattingHtml = false): Promise<Rendered> {
  return page.evaluate(([src, formatting]) => {
    const w = window as unknown as { KelvoMarkdown: { renderMarkdown(s: string, o: { formattingHtml: boolean }): string } };
    const html = w.KelvoMarkdown.renderMarkdown(src, { formattingHtml: formatting });
    const host = document.getElementById('host') as HTMLElement;
    host.innerHTML = html;
    const bad = ['script', 'iframe', 'object', 'embed', 'img', 'svg', 'math', 'a', 'area', 'form', 'style', 'link', 'meta', 'base', 'video', 'audio'];
    const dangers: string[] = [];
    for (const el of Array.from(host.querySelectorAll('*'))) {
      const tag = el.tagName.toLowerCase();
      if (bad.includes(tag)) dangers.push(`<${tag}>`);
      for (const attr of Array.from(el.attributes)) {
        const name = attr.name.toLowerCase();
        if (name.startsWith('on') || ['href', 'src', 'srcset', 'action', 'formaction', 'xlink:href', 'style', 'background'].includes(name)) {
          dangers.push(`${tag}[${name}]`);
        }
      }
    }
    return { html, text: host.textContent ?? '', dangers };
  }, [source, formattingHtml] as const);
}

describe('hostile answers render inert', () => {
  const cases: Array<[string, string, string]> = [
    ['a script element', 'before <script>window.hit = 1</script> after', '<script>window.hit = 1</script>'],
    ['an image with onerror', '<img src=x onerror="window.hit = 1">', '<img src=x onerror="window.hit = 1">'],
    ['a javascript: link', '[点我](javascript:window.hit=1)', '[点我](javascript:window.hit=1)'],
    ['a mixed-case javascript: link', '[x](JaVaScRiPt:window.hit=1)', '[x](JaVaScRiPt:window.hit=1)'],
    ['a data: link', '[x](data:text/html;base64,PHNjcmlwdD4=)', '[x](data:text/html;base64,PHNjcmlwdD4=)'],
    ['a vbscript: link', '[x](vbscript:msgbox)', '[x](vbscript:msgbox)'],
    ['a file: link', '[x](file:///etc/passwd)', '[x](file:///etc/passwd)'],
    ['a link without a scheme', '[x](//example.com/)', '[x](//example.com/)'],
    ['a javascript: autolink', '<javascript:window.hit=1>', '<javascript:window.hit=1>'],
    ['a reference link', '[x][r]\n\n[r]: javascript:window.hit=1', '[x][r]'],
    ['a markdown image', '![x](javascript:window.hit=1)', '![x](javascript:window.hit=1)'],
    ['a raw anchor', '<a href="javascript:window.hit=1">go</a>', '<a href="javascript:window.hit=1">go</a>'],
    ['an svg with onload', '<svg onload=window.hit=1><circle r=4 /></svg>', '<svg onload=window.hit=1>'],
    ['a frame', '<iframe src="https://example.com"></iframe>', '<iframe src="https://example.com"></iframe>'],
    ['a form', '<form action="https://example.com"><button>ok</button></form>', '<button>ok</button>'],
    ['html in a list item', '- <b onmouseover=window.hit=1>x</b>', '<b onmouseover=window.hit=1>x</b>'],
    ['a block of raw html', '<div>\n<img src=x onerror=window.hit=1>\n</div>', '<img src=x onerror=window.hit=1>'],
    ['a style element', '<style>body{display:none}</style>', '<style>body{display:none}</style>'],
    ['html inside inline code', '`<img src=x onerror=window.hit=1>`', '<img src=x onerror=window.hit=1>'],
  ];
  it.each(cases)('%s', async (_name, source, shownText) => {
    const r = await render(source);
    expect(r.dangers).toEqual([]);
    // The text is still there for the user to read, as text.
    expect(r.text).toContain(shownText);
  });

  it('ran none of them', async () => {
    for (const [, source] of cases) await render(source);
    expect(await page.evaluate(() => (window as unknown as { hit?: number }).hit)).toBeUndefined();
  });

  it('a bare address stays text', async () => {
    expect((await render('see https://example.com/a?b=1 now')).html).toBe('<p>see https://example.com/a?b=1 now</p>\n');
  });
});

describe('links to web addresses', () => {
  it.each([
    ['a link', '[官网](https://example.com/)', '<p><a href="https://example.com/">官网</a></p>\n'],
    ['an http link in a sentence', '看 [这里](http://example.com/a?b=1&c=2) 吧', '<p>看 <a href="http://example.com/a?b=1&amp;c=2">这里</a> 吧</p>\n'],
    ['a link with a title keeps its address only', '[x](https://example.com/ "标题")', '<p><a href="https://example.com/">x</a></p>\n'],
    ['an upper-case scheme', '[x](HTTPS://example.com/)', '<p><a href="HTTPS://example.com/">x</a></p>\n'],
    ['an autolink', '<https://example.com/>', '<p><a href="https://example.com/">https://example.com/</a></p>\n'],
    ['a reference link', '[x][r]\n\n[r]: https://example.com/r', '<p><a href="https://example.com/r">x</a></p>\n'],
    ['emphasis inside a link', '[**粗**](https://example.com/)', '<p><a href="https://example.com/"><strong>粗</strong></a></p>\n'],
  ])('%s', async (_name, source, html) => {
    expect((await render(source)).html).toBe(html);
  });

  it('release notes show a link as its source, and no link', async () => {
    const r = await render('[官网](https://example.com/)', true);
    expect(r.html).toBe('<p>[官网](https://example.com/)</p>\n');
    expect(r.dangers).toEqual([]);
  });
});

describe('ordinary markdown', () => {
  it.each([
    ['a single line break stays inside the paragraph', 'one\ntwo', '<p>one\ntwo</p>\n'],
    ['no typographic replacements', '"quoted" -- (c) ...', '<p>"quoted" -- (c) ...</p>\n'],
    ['emphasis and code', '**bold** _it_ `a<b`', '<p><strong>bold</strong> <em>it</em> <code>a&lt;b</code></p>\n'],
    ['a numbered list keeps its start', '3. c\n4. d', '<ol start="3">\n<li>c</li>\n<li>d</li>\n</ol>\n'],
    ['a fenced block keeps its language', '```ts\nlet a = 1;\n```', '<pre><code class="language-ts">let a = 1;\n</code></pre>\n'],
    ['a heading', '## 标题', '<h2>标题</h2>\n'],
  ])('%s', async (_name, source, html) => {
    expect((await render(source)).html).toBe(html);
  });

  it('a table renders without its alignment styles', async () => {
    const r = await render('| a | b |\n|:-|-:|\n| 1 | 2 |');
    expect(r.html).toContain('<td>1</td>');
    expect(r.dangers).toEqual([]);
  });
});

describe('formatting html, as release notes carry it', () => {
  it.each([
    ['paragraphs and emphasis', '<p>修复<b>截图</b>问题</p>', '<p>修复<b>截图</b>问题</p>'],
    ['a list', '<ul><li>一</li><li>二</li></ul>', '<ul><li>一</li><li>二</li></ul>'],
    ['line breaks of the text', '一、优化\n二、修复', '<p>一、优化<br>\n二、修复</p>\n'],
    ['markdown beside it', '**新增** <i>长截图</i>', '<p><strong>新增</strong> <i>长截图</i></p>\n'],
    ['an anchor keeps its text only', '<a href="https://example.com">官网</a>', '<p>官网</p>\n'],
    ['a script goes with its content', '<p>前</p><script>window.hit = 1</script><p>后</p>', '<p>前</p><p>后</p>'],
    ['an event attribute goes', '<p onclick="window.hit = 1" style="color:red">文字</p>', '<p>文字</p>'],
    ['an image goes', '<p>a<img src=x onerror="window.hit = 1">b</p>', '<p>ab</p>'],
  ])('%s', async (_name, source, html) => {
    const r = await render(source, true);
    expect(r.html).toBe(html);
    expect(r.dangers).toEqual([]);
  });

  it('runs none of the hostile sources either', async () => {
    for (const [, source] of [
      ['', '<svg onload=window.hit=1><circle r=4 /></svg>'],
      ['', '<iframe src="javascript:window.hit=1"></iframe>'],
      ['', '<form action="https://example.com"><button formaction="javascript:window.hit=1">ok</button></form>'],
      ['', '<style>body{display:none}</style><b>x</b>'],
      ['', '<div>\n<img src=x onerror=window.hit=1>\n</div>'],
      ['', '<details open ontoggle=window.hit=1>x</details>'],
    ]) {
      const r = await render(source, true);
      expect(r.dangers).toEqual([]);
    }
    expect(await page.evaluate(() => (window as unknown as { hit?: number }).hit)).toBeUndefined();
  });
});

describe('an answer rendered while it streams', () => {
  interface StreamRun {
    // Prefix lengths at which the shown HTML differed from rendering that prefix at once.
    mismatches: Array<{ at: number; shown: string; whole: string }>;
    // Whether the first element matching `keep` halfway through was still the same node at the end.
    kept: boolean;
  }

  // Shows every prefix of `source` in turn, one character more each time, as a stream does, and
  // compares the element with the whole prefix rendered at once.
  function stream(source: string, step = 1, keep = '*'): Promise<StreamRun> {
    return page.evaluate(
      ([src, by, selector]) => {
        type Md = {
          renderMarkdown(s: string): string;
          MarkdownView: new (el: HTMLElement) => { show(s: string): void };
        };
        const md = (window as unknown as { KelvoMarkdown: Md }).KelvoMarkdown;
        const host = document.getElementById('host') as HTMLElement;
        host.replaceChildren();
        const view = new md.MarkdownView(host);
        const mismatches: StreamRun['mismatches'] = [];
        let first: Element | null = null;
        for (let n = 0; n <= src.length; n = n === src.length ? n + 1 : Math.min(src.length, n + by)) {
          const prefix = src.slice(0, n);
          view.show(prefix);
          const whole = md.renderMarkdown(prefix);
          if (host.innerHTML !== whole) mismatches.push({ at: n, shown: host.innerHTML, whole });
          if (!first && n >= src.length / 2) first = host.querySelector(selector);
        }
        return { mismatches: mismatches.slice(0, 3), kept: first !== null && host.querySelector(selector) === first };
      },
      [source, step, keep] as const,
    );
  }

  const sources: Array<[string, string]> = [
    ['sections of headings, paragraphs and lists', '### 第1节\n\n截图中的文字被**逐段**提取，其中包括 `代码` 和 words。\n\n- 第一项\n- 第二项\n\n### 第2节\n\n结束'],
    ['a rule or a paragraph, decided by the line being written', 'para\n***x\nmore\n\npara\n***\n\n# h\n#x\n\nend'],
    ['a list that turns loose', '- a\n- b\n\n- c\n\nafter\n\n1. one\n2. two\n\n   still two\n\n3) three'],
    ['a table that interrupts a paragraph and takes a text row', 'foo\n| a | b |\n|:-|-:|\n| 1 | 2 |\ntext\n\nafter'],
    ['a reference definition whose title goes on over later lines', "para\n\n[r]: /u\n'ti\nle'\n\nmid\n\n[q]: /v\n'a\n# h\nb'\n\nnext\n\n[x]: /y\n\n## z\n\n[y]: /z 'half\n\nlast"],
    ['fences, one left open', '```js\nlet a;\n\n# not a heading\n```\nafter\n\n~~~\nopen fence\n\n- x'],
    ['quotes, indented code and a setext heading', '> quote\nlazy\n\n> b\n\n    code\n\n    more\n\ntext\n===\n\nline\n---\n\nend'],
    ['carriage returns', 'a\r\n\r\n# b\r\nc\r\rd\r\n\r\n- e'],
    ['hostile markup', '<img src=x onerror="window.hit=1">\n\n[点我](javascript:window.hit=2)\n\n<script>window.hit=3</script>\n\n`<b onclick=x>`'],
  ];

  it.each(sources)('%s: every prefix shows what the whole prefix renders to', async (_name, source) => {
    const run = await stream(source);
    expect(run.mismatches).toEqual([]);
  });

  it.each([
    ['finished blocks', Array.from({ length: 40 }, (_, i) => `## 第${i}节\n\n正文 **${i}** \`x\`\n\n- 一\n- 二\n\n`).join(''), 'h2'],
    ['the items of a list still being written', Array.from({ length: 60 }, (_, i) => `- 第${i}项 **要点**\n`).join(''), 'li'],
  ])('keeps %s in place', async (_name, source, keep) => {
    const run = await stream(source, 7, keep);
    expect(run.mismatches).toEqual([]);
    expect(run.kept).toBe(true);
  });

  it('ran none of the hostile markup', async () => {
    expect(await page.evaluate(() => (window as unknown as { hit?: number }).hit)).toBeUndefined();
  });

  it('starts over when the text is replaced rather than continued', async () => {
    const shown = await page.evaluate(() => {
      type Md = { MarkdownView: new (el: HTMLElement) => { show(s: string): void } };
      const md = (window as unknown as { KelvoMarkdown: Md }).KelvoMarkdown;
      const host = document.getElementById('host') as HTMLElement;
      host.replaceChildren();
      const view = new md.MarkdownView(host);
      const seen: string[] = [];
      for (const text of ['# 部分\n\n回答\n\n更多', '服务失败', '', '# 新的\n\nx']) {
        view.show(text);
        seen.push(host.innerHTML);
      }
      return seen;
    });
    expect(shown).toEqual(['<h1>部分</h1>\n<p>回答</p>\n<p>更多</p>\n', '<p>服务失败</p>\n', '', '<h1>新的</h1>\n<p>x</p>\n']);
  });
});
