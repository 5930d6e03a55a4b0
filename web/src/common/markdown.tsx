import { useLayoutEffect, useRef, type MouseEvent } from 'react';
import DOMPurify from 'dompurify';
import MarkdownIt, { type Token } from 'markdown-it';
import './markdown.css';

// Text from a model, the assistant service or a release manifest is rendered here, and none of it
// is ours: the result must never run script, load anything or move the webview elsewhere.
//
// The renderer does most of that by itself: raw HTML is escaped (it shows as text), images are
// switched off (their source shows as text), and bare addresses stay text. Links and autolinks
// become links only to web addresses (http and https); any other link shows its source as text.
// The sanitiser then keeps only the tags the renderer emits, and on a link only its web address,
// so a fault in the renderer cannot let a tag, an event attribute or another address through
// either. A link is never followed by the webview: the view hands it to the page (see Markdown).
const renderer = new MarkdownIt('default', {
  html: false,
  linkify: false,
  typographer: false,
  breaks: false,
}).disable(['image']);

const WEB_ADDRESS = /^https?:\/\//i;
export const isWebAddress = (url: string) => WEB_ADDRESS.test(url.trim());
renderer.validateLink = isWebAddress;

// Release notes are written as formatting HTML as often as markdown: there raw HTML is parsed,
// and single line breaks show as breaks. The sanitiser is what keeps it safe: formatting tags
// only, no attribute beyond `start` and `class`, script and style dropped with their content.
const formattingRenderer = new MarkdownIt('default', {
  html: true,
  linkify: false,
  typographer: false,
  breaks: true,
}).disable(['link', 'image', 'autolink']);

const BLOCK_TAGS = [
  'p', 'br', 'hr', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'blockquote', 'ul', 'ol', 'li', 'pre',
  'code', 'em', 'strong', 's', 'table', 'thead', 'tbody', 'tr', 'th', 'td',
];
const ALLOWED_TAGS = [...BLOCK_TAGS, 'a'];
// Further tags that formatting HTML uses; none of them loads, runs or navigates anything. Its
// anchors keep their text only.
const FORMATTING_TAGS = [...BLOCK_TAGS, 'b', 'i', 'u', 'del', 'ins', 'sub', 'sup', 'mark', 'small', 'span', 'div'];
// `start` numbers an ordered list; `class` names a fenced block's language; `href` is a link's
// web address (on links only, see the hook below).
const ALLOWED_ATTR = ['start', 'class', 'href'];

// An instance of the sanitiser of its own, so that its hook serves this module only.
const purifier = DOMPurify(typeof window === 'undefined' ? undefined : window);
purifier.addHook('uponSanitizeAttribute', (node, data) => {
  if (data.attrName === 'href' && (node.nodeName !== 'A' || !isWebAddress(data.attrValue))) data.keepAttr = false;
});

export interface MarkdownOptions {
  // Keep the formatting tags of raw HTML in the source (paragraphs, breaks, emphasis, lists,
  // tables) instead of showing them as text.
  formattingHtml?: boolean;
}

const SANITIZE_OPTIONS = { ALLOWED_ATTR, ALLOW_DATA_ATTR: false, ALLOW_ARIA_ATTR: false };

function sanitize(html: string, formatting: boolean): string {
  if (!purifier.isSupported) {
    // Without a document the sanitiser hands its input back unchanged; refuse rather than
    // return unchecked markup.
    throw new Error('renderMarkdown needs a document to sanitise in');
  }
  return purifier.sanitize(html, { ...SANITIZE_OPTIONS, ALLOWED_TAGS: formatting ? FORMATTING_TAGS : ALLOWED_TAGS });
}

export function renderMarkdown(source: string, options: MarkdownOptions = {}): string {
  const formatting = options.formattingHtml === true;
  return sanitize((formatting ? formattingRenderer : renderer).render(source), formatting);
}

// ---- answers that grow while they stream -------------------------------------------------------
//
// A streamed answer grows at its end, and in markdown only its last top-level block can still
// change: once a line starts the next block, the blocks before it are closed for good. So each
// finished block is rendered and sanitised once, and only the text from the last block on again.
// Three things keep the earlier blocks open a little longer:
// - the line being written: "***" is a rule, "***x" continues the paragraph above it;
// - a link reference definition, which renders as nothing and whose title may go on over the
//   following lines until a blank one;
// - raw HTML (release notes), whose elements can span blocks: that source is rendered whole.
// The concatenated pieces are exactly what rendering the whole answer at once gives.

export interface MarkdownUpdate {
  // The answer is not a continuation of the last one: everything shown before goes.
  restart: boolean;
  // Sanitised HTML of blocks that just finished, to be kept after the ones shown before.
  finished: string;
  // Sanitised HTML of the rest, which replaces the last update's `live`.
  live: string;
}

// The renderer's own normalisation, applied first so that offsets into the text are its offsets.
function normalize(source: string): string {
  return source.replace(/\r\n?/g, '\n').replace(/\0/g, '\uFFFD');
}

const isBlankLine = (line: string) => /^[ \t]*$/.test(line);

export class MarkdownStream {
  // The normalised text of the blocks already handed out as finished.
  private settled = '';

  update(source: string): MarkdownUpdate {
    const text = normalize(source);
    let restart = false;
    if (!text.startsWith(this.settled)) {
      this.settled = '';
      restart = true;
    }
    const rest = text.slice(this.settled.length);
    const env = {};
    const tokens = renderer.parse(rest, env);
    const render = (part: Token[]) => sanitize(renderer.renderer.render(part, renderer.options, env), false);

    const lines = rest.split('\n');
    // The last entry is the line being written (empty once the text ends with a line feed).
    const completeLines = lines.length - 1;
    // Lines between blocks are blank, or a reference definition that may still grow.
    const openGap = (from: number, to: number) => {
      let last = -1;
      for (let i = from; i < to; i++) if (!isBlankLine(lines[i])) last = i;
      return last >= 0 && last === to - 1;
    };
    const starts: number[] = [];
    tokens.forEach((t, i) => {
      if (t.level === 0 && t.nesting >= 0 && t.map) starts.push(i);
    });
    const lineOf = (block: number) => (tokens[starts[block]].map as [number, number])[0];
    const endOf = (block: number) => (tokens[starts[block]].map as [number, number])[1];

    let finished = 0;
    let free = 0;
    while (finished + 1 < starts.length) {
      const next = lineOf(finished + 1);
      if (next >= completeLines) break;
      if (openGap(free, lineOf(finished)) || openGap(endOf(finished), next)) break;
      finished += 1;
      free = next;
    }
    if (finished === 0) return { restart, finished: '', live: render(tokens) };
    const cut = starts[finished];
    this.settled += lines.slice(0, free).join('\n') + '\n';
    return { restart, finished: render(tokens.slice(0, cut)), live: render(tokens.slice(cut)) };
  }
}

// Template contents are inert: nothing in them loads or runs while they are parsed.
function fragment(html: string): DocumentFragment {
  const template = document.createElement('template');
  template.innerHTML = html;
  return template.content;
}

function sameElementShell(a: Node, b: Node): boolean {
  if (a.nodeType !== Node.ELEMENT_NODE || b.nodeType !== Node.ELEMENT_NODE || a.nodeName !== b.nodeName) return false;
  const [x, y] = [a as Element, b as Element];
  if (x.attributes.length !== y.attributes.length) return false;
  return Array.from(y.attributes).every((attr) => x.getAttribute(attr.name) === attr.value);
}

// Makes the nodes `old`, the last children of `parent`, equal to `wanted`: nodes that are equal
// already stay as they are (with their layout, and any selection in them), elements that differ
// only inside are patched the same way, and the rest is replaced.
function patchNodes(parent: Node, old: ChildNode[], wanted: ChildNode[]): void {
  const common = Math.min(old.length, wanted.length);
  for (let i = 0; i < common; i++) {
    const [was, next] = [old[i], wanted[i]];
    if (was.isEqualNode(next)) continue;
    if (was.nodeType === Node.TEXT_NODE && next.nodeType === Node.TEXT_NODE) was.nodeValue = next.nodeValue;
    else if (sameElementShell(was, next)) patchNodes(was, Array.from(was.childNodes), Array.from(next.childNodes));
    else was.replaceWith(next);
  }
  for (let i = common; i < old.length; i++) old[i].remove();
  for (let i = common; i < wanted.length; i++) parent.appendChild(wanted[i]);
}

// Keeps an element's children equal to the rendered source, touching only what changed: finished
// blocks are rendered once, and the last block (a long list, say) is patched, not rebuilt.
export class MarkdownView {
  private readonly stream: MarkdownStream | null;
  // The element's last children, shown for the update's `live` part.
  private live: ChildNode[] = [];
  private liveHtml = '';

  constructor(
    private readonly element: HTMLElement,
    readonly formattingHtml = false,
  ) {
    this.stream = formattingHtml ? null : new MarkdownStream();
  }

  show(source: string): void {
    const update = this.stream
      ? this.stream.update(source)
      : { restart: true, finished: '', live: renderMarkdown(source, { formattingHtml: true }) };
    if (update.restart) {
      this.element.replaceChildren();
      this.live = [];
      this.liveHtml = '';
    }
    if (!update.finished && update.live === this.liveHtml) return;
    const live = Array.from(fragment(update.live).childNodes);
    patchNodes(this.element, this.live, [...Array.from(fragment(update.finished).childNodes), ...live]);
    // Kept nodes stand in for their equals: the live part is the element's last children now.
    const children = Array.from(this.element.childNodes);
    this.live = children.slice(children.length - live.length);
    this.liveHtml = update.live;
  }
}

// A click on a link never navigates the webview; the link's web address goes to `openLink`.
function linkClick(event: MouseEvent<HTMLDivElement>, openLink?: (url: string) => void): void {
  const target = event.target instanceof Element ? event.target.closest('a, area, form') : null;
  if (!target) return;
  event.preventDefault();
  const url = target.tagName === 'A' ? (target.getAttribute('href') ?? '') : '';
  if (event.type === 'click' && openLink && isWebAddress(url)) openLink(url);
}

export interface MarkdownProps extends MarkdownOptions {
  source: string;
  className?: string;
  // Opens a link's web address when the user clicks it (the system's browser, say).
  openLink?: (url: string) => void;
}

export function Markdown({ source, className, formattingHtml = false, openLink }: MarkdownProps) {
  const box = useRef<HTMLDivElement>(null);
  const view = useRef<MarkdownView | null>(null);
  useLayoutEffect(() => {
    if (!box.current) return;
    if (view.current?.formattingHtml !== formattingHtml) view.current = new MarkdownView(box.current, formattingHtml);
    view.current.show(source);
  }, [source, formattingHtml]);
  return (
    <div
      ref={box}
      className={className ? `markdown-body ${className}` : 'markdown-body'}
      onClick={(event) => linkClick(event, openLink)}
      onAuxClick={(event) => linkClick(event, openLink)}
    />
  );
}
