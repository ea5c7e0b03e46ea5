import { useEffect } from 'react';

export const DEFAULT_ALLOWED_SELECTORS = [
  '[data-allow-context-menu]',
  '.file-row',
  '.file-table-row',
  '.context-menu-allowed',
];

const EDITABLE = 'input, textarea, [contenteditable]';
const SELECTABLE = `${EDITABLE}, .allow-select`;

function elementOf(target: EventTarget | null): Element | null {
  if (target instanceof Element) return target;
  if (target instanceof Node) return target.parentElement;
  return null;
}

function closestMatches(element: Element | null, selector: string) {
  try {
    return element?.closest(selector) != null;
  } catch {
    return false; // a selector that cannot be evaluated matches nothing
  }
}

function cancel(event: Event) {
  event.preventDefault();
  event.stopPropagation();
}

// Keeps the webview's own menu, text selection and dragging away from plain page content:
// right-clicks pass only on allowed elements, selection only in fields and `.allow-select`,
// drags only in fields.
export function InteractionGuard({
  disabled = true,
  allowedSelectors = DEFAULT_ALLOWED_SELECTORS,
}: {
  disabled?: boolean;
  allowedSelectors?: string[];
}) {
  useEffect(() => {
    if (!disabled) return;
    const onContextMenu = (event: Event) => {
      const element = elementOf(event.target);
      if (!allowedSelectors.some((selector) => closestMatches(element, selector))) cancel(event);
    };
    const onSelectStart = (event: Event) => {
      const element = elementOf(event.target);
      if (element && document.body.contains(element) && !closestMatches(element, SELECTABLE)) event.preventDefault();
    };
    const onDragStart = (event: Event) => {
      if (!closestMatches(elementOf(event.target), EDITABLE)) event.preventDefault();
    };
    document.addEventListener('contextmenu', onContextMenu, true);
    document.addEventListener('selectstart', onSelectStart, true);
    document.addEventListener('dragstart', onDragStart, true);
    return () => {
      document.removeEventListener('contextmenu', onContextMenu, true);
      document.removeEventListener('selectstart', onSelectStart, true);
      document.removeEventListener('dragstart', onDragStart, true);
    };
  }, [disabled, allowedSelectors]);
  return null;
}

// True for the keys that would reload the page or open the developer tools: F5, F12,
// Ctrl+Shift+I/J/C and Ctrl+R. Only Ctrl counts as a modifier.
export function isBlockedKey(event: Pick<KeyboardEvent, 'code' | 'key' | 'ctrlKey' | 'shiftKey'>) {
  if (event.code === 'F12' || event.code === 'F5') return true;
  if (event.ctrlKey && event.shiftKey && ['I', 'J', 'C'].includes(event.key)) return true;
  return event.ctrlKey && (event.key === 'r' || event.key === 'R');
}

export function useKeyboardFilter() {
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (isBlockedKey(event)) cancel(event);
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => window.removeEventListener('keydown', onKeyDown, true);
  }, []);
}
