import { useMemo, type MouseEvent } from 'react';
import DOMPurify from 'dompurify';
import MarkdownIt from 'markdown-it';
import './markdown.css';

// Text from a model, the assistant service or a release manifest is rendered here, and none of it
// is ours: the result must never run script, load anything or move the webview elsewhere.
//
// The renderer does most of that by itself: raw HTML is escaped (it shows as text), links,
// autolinks and images are switched off (their source shows as text), and bare addresses stay
// text. The sanitiser then keeps only the tags the renderer emits, so a fault in the renderer
// cannot let a tag, an event attribute or an address through either.
const renderer = new MarkdownIt('default', {
  html: false,
  linkify: false,
  typographer: false,
  breaks: false,
}).disable(['link', 'image', 'autolink']);

// Release notes are written as formatting HTML as often as markdown: there raw HTML is parsed,
// and single line breaks show as breaks. The sanitiser is what keeps it safe: formatting tags
// only, no attribute beyond `start` and `class`, script and style dropped with their content.
const formattingRenderer = new MarkdownIt('default', {
  html: true,
  linkify: false,
  typographer: false,
  breaks: true,
}).disable(['link', 'image', 'autolink']);

const ALLOWED_TAGS = [
  'p', 'br', 'hr', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'blockquote', 'ul', 'ol', 'li', 'pre',
  'code', 'em', 'strong', 's', 'table', 'thead', 'tbody', 'tr', 'th', 'td',
];
// Further tags that formatting HTML uses; none of them loads, runs or navigates anything.
const FORMATTING_TAGS = [...ALLOWED_TAGS, 'b', 'i', 'u', 'del', 'ins', 'sub', 'sup', 'mark', 'small', 'span', 'div'];
// `start` numbers an ordered list; `class` names a fenced block's language.
const ALLOWED_ATTR = ['start', 'class'];

export interface MarkdownOptions {
  // Keep the formatting tags of raw HTML in the source (paragraphs, breaks, emphasis, lists,
  // tables) instead of showing them as text.
  formattingHtml?: boolean;
}

export function renderMarkdown(source: string, options: MarkdownOptions = {}): string {
  if (!DOMPurify.isSupported) {
    // Without a document the sanitiser hands its input back unchanged; refuse rather than
    // return unchecked markup.
    throw new Error('renderMarkdown needs a document to sanitise in');
  }
  const formatting = options.formattingHtml === true;
  return DOMPurify.sanitize((formatting ? formattingRenderer : renderer).render(source), {
    ALLOWED_TAGS: formatting ? FORMATTING_TAGS : ALLOWED_TAGS,
    ALLOWED_ATTR,
    ALLOW_DATA_ATTR: false,
    ALLOW_ARIA_ATTR: false,
  });
}

// Nothing rendered is a link, but a click on one must still never navigate the webview.
function stopNavigation(event: MouseEvent<HTMLDivElement>): void {
  if (event.target instanceof Element && event.target.closest('a, area, form')) event.preventDefault();
}

export function Markdown({ source, className, formattingHtml }: { source: string; className?: string } & MarkdownOptions) {
  const html = useMemo(() => renderMarkdown(source, { formattingHtml }), [source, formattingHtml]);
  return (
    <div
      className={className ? `markdown-body ${className}` : 'markdown-body'}
      onClick={stopNavigation}
      onAuxClick={stopNavigation}
      dangerouslySetInnerHTML={{ __html: html }}
    />
  );
}
