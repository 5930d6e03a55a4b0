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

const ALLOWED_TAGS = [
  'p', 'br', 'hr', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'blockquote', 'ul', 'ol', 'li', 'pre',
  'code', 'em', 'strong', 's', 'table', 'thead', 'tbody', 'tr', 'th', 'td',
];
// `start` numbers an ordered list; `class` names a fenced block's language.
const ALLOWED_ATTR = ['start', 'class'];

export function renderMarkdown(source: string): string {
  if (!DOMPurify.isSupported) {
    // Without a document the sanitiser hands its input back unchanged; refuse rather than
    // return unchecked markup.
    throw new Error('renderMarkdown needs a document to sanitise in');
  }
  return DOMPurify.sanitize(renderer.render(source), {
    ALLOWED_TAGS,
    ALLOWED_ATTR,
    ALLOW_DATA_ATTR: false,
    ALLOW_ARIA_ATTR: false,
  });
}

// Nothing rendered is a link, but a click on one must still never navigate the webview.
function stopNavigation(event: MouseEvent<HTMLDivElement>): void {
  if (event.target instanceof Element && event.target.closest('a, area, form')) event.preventDefault();
}

export function Markdown({ source, className }: { source: string; className?: string }) {
  const html = useMemo(() => renderMarkdown(source), [source]);
  return (
    <div
      className={className ? `markdown-body ${className}` : 'markdown-body'}
      onClick={stopNavigation}
      onAuxClick={stopNavigation}
      dangerouslySetInnerHTML={{ __html: html }}
    />
  );
}
