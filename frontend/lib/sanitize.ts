import DOMPurify from 'dompurify';

// Cloud snippets are HTML from the account server with the matched terms in `em` elements.
// Only text and `em` survive: every other element (with its content, for script and style)
// and every attribute is dropped.
export function sanitizeSnippet(html: string): string {
  return DOMPurify.sanitize(html, { ALLOWED_TAGS: ['em'], ALLOWED_ATTR: [], KEEP_CONTENT: true });
}
