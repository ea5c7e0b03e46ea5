import { useEffect, useRef } from 'react';
import { Copy, ExternalLink, FolderOpen } from 'lucide-react';
import { useTranslation } from 'react-i18next';

export interface ResultContextMenuProps {
  x: number;
  y: number;
  isVisible: boolean;
  onClose: () => void;
  onOpenFile: () => void;
  onOpenFolder?: () => void;
  onCopyPath?: () => void;
}

// The row menu, in the page's language. A press outside or Escape closes it; the list closes it
// on scroll and on a change of page or tab.
export function ResultContextMenu({ x, y, isVisible, onClose, onOpenFile, onOpenFolder, onCopyPath }: ResultContextMenuProps) {
  const { t } = useTranslation();
  const ref = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!isVisible) return;
    const onMouseDown = (event: MouseEvent) => {
      if (ref.current && !ref.current.contains(event.target as Node)) onClose();
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    document.addEventListener('mousedown', onMouseDown);
    document.addEventListener('keydown', onKeyDown);
    return () => {
      document.removeEventListener('mousedown', onMouseDown);
      document.removeEventListener('keydown', onKeyDown);
    };
  }, [isVisible, onClose]);

  if (!isVisible) return null;
  const items = [
    { label: t('resultMenu.openFile'), Icon: ExternalLink, action: onOpenFile },
    { label: t('resultMenu.openFolder'), Icon: FolderOpen, action: onOpenFolder },
    { label: t('resultMenu.copyPath'), Icon: Copy, action: onCopyPath },
  ];
  return (
    <div
      ref={ref}
      role="menu"
      style={{ left: x, top: y }}
      className="fixed z-50 min-w-[180px] rounded-md border bg-popover py-2 text-popover-foreground shadow-lg"
    >
      {items.map(({ label, Icon, action }) =>
        action ? (
          <button
            key={label}
            type="button"
            role="menuitem"
            className="flex w-full cursor-pointer items-center gap-2 px-3 py-1.5 text-left text-sm hover:bg-accent"
            onClick={() => {
              action();
              onClose();
            }}
          >
            <Icon className="size-4" />
            {label}
          </button>
        ) : null,
      )}
    </div>
  );
}
