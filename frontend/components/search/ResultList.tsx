import { useCallback, useEffect, useRef, useState } from 'react';
import { Globe, HardDrive } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { copyPath, openFile, openFolder, openUrl } from '@/lib/bridge';
import { displayText, formatDate, formatFileSize, kindLabel } from '@/lib/format';
import { sanitizeSnippet } from '@/lib/sanitize';
import { toast } from '@/lib/toast';
import type { ResultItem } from '@/lib/search/items';
import type { DataSourceId } from '@/lib/search/params';
import { highlightText } from '@/components/search/Highlight';
import { Pager } from '@/components/search/Pager';
import { ResultContextMenu } from '@/components/search/ResultContextMenu';

export interface ResultListProps {
  data: ResultItem[];
  tokenized?: string;
  page: number;
  pageSize: number;
  total: number;
  activeDataSource: DataSourceId;
  onPageChange: (page: number) => void;
}

interface MenuState {
  x: number;
  y: number;
  path: string;
  is_dir: boolean;
  url?: string;
  source: ResultItem['source'];
  visible: boolean;
}

const HIDDEN_MENU: MenuState = { x: 0, y: 0, path: '', is_dir: false, source: 'local', visible: false };

type OpenFailure = (error: unknown) => void;

// The desktop's refusal (no program for the file, a folder that is gone) shown as a toast.
function useOpenFailure(): OpenFailure {
  const { t } = useTranslation();
  return (error) => toast.error(t('resultMenu.openFailed', { error: error instanceof Error ? error.message : String(error) }));
}

// A local file opens in its program, a local folder in the file manager, a cloud item at its
// address in the browser.
function openItem(item: Pick<ResultItem, 'source' | 'path' | 'is_dir' | 'url'>, reportOpenFailure: OpenFailure) {
  if (item.source === 'api') {
    if (item.url) openUrl(item.url).catch(() => {});
    return;
  }
  if (!item.path) return;
  (item.is_dir ? openFolder(item.path) : openFile(item.path)).catch(reportOpenFailure);
}

function SourceIcon({ item }: { item: ResultItem }) {
  if (item.source === 'local') return <HardDrive className="size-4 text-gray-400" />;
  if (item.sourceType === 10)
    return <img src="/icons/drive.svg" width={16} height={16} alt={item.sourceTypeName || 'Drive'} />;
  if (item.sourceType === 11)
    return <img src="/icons/dropbox.svg" width={16} height={16} alt={item.sourceTypeName || 'Dropbox'} />;
  return <Globe className="size-4 text-gray-400" />;
}

function Row({
  item,
  tokenized,
  onMenu,
  onOpen,
}: {
  item: ResultItem;
  tokenized: string;
  onMenu: (e: React.MouseEvent) => void;
  onOpen: () => void;
}) {
  return (
    <li
      className="file-row cursor-pointer p-4 hover:bg-[#222]"
      data-path={item.path}
      onClick={onOpen}
      onContextMenu={onMenu}
    >
      <div className="flex items-start gap-3">
        <div className="flex h-5 shrink-0 items-center">
          <SourceIcon item={item} />
        </div>
        <div className="min-w-0 flex-1">
          {/* Names and paths keep their runs of spaces; direction controls in them are shown,
              so that nothing reorders the characters around the extension. */}
          <div data-name="" dir="ltr" className="h-5 overflow-hidden text-ellipsis whitespace-pre text-sm font-semibold">
            {highlightText(displayText(item.name), tokenized)}
          </div>
          <div className="mt-1 flex flex-wrap gap-x-4 text-xs text-gray-400">
            <span data-kind="">{kindLabel(item)}</span>
            <span data-date="">{formatDate(item.mod_at)}</span>
            <span data-size="">{item.is_dir ? '' : formatFileSize(item.size)}</span>
            <span data-path-text="" dir="ltr" className="max-w-[100ch] overflow-hidden text-ellipsis whitespace-pre" title={displayText(item.path)}>
              {displayText(item.path)}
            </span>
            {item.source === 'api' && item.sourceTypeName && (
              <span data-source-badge="" className="rounded bg-gray-700 px-1.5 text-[10px] text-gray-300">
                {item.sourceTypeName}
              </span>
            )}
          </div>
          {item.content_snippet ? (
            item.source === 'api' ? (
              <div
                className="api_content_snippet mt-2 line-clamp-3 break-all text-xs leading-relaxed text-gray-400"
                dangerouslySetInnerHTML={{ __html: sanitizeSnippet(item.content_snippet) }}
              />
            ) : (
              <div data-snippet="" className="mt-2 line-clamp-3 break-all text-xs leading-relaxed text-gray-400">
                {highlightText(item.content_snippet, tokenized)}
              </div>
            )
          ) : null}
        </div>
      </div>
    </li>
  );
}

// The active tab's rows with a right-click menu and a pager. The list keeps no copy of the
// results; page changes go out through `onPageChange`.
export function ResultList({ data, tokenized = '', page, pageSize, total, activeDataSource, onPageChange }: ResultListProps) {
  const [menu, setMenu] = useState<MenuState>(HIDDEN_MENU);
  const reportOpenFailure = useOpenFailure();
  const scroller = useRef<HTMLDivElement>(null);
  const closeMenu = useCallback(() => setMenu((m) => (m.visible ? { ...m, visible: false } : m)), []);

  // Back to the top on a new page or tab: at once for page 1, smoothly otherwise.
  useEffect(() => {
    closeMenu();
    const el = scroller.current;
    if (!el) return;
    try {
      el.scrollTo({ top: 0, behavior: page === 1 ? 'instant' : 'smooth' });
    } catch {
      el.scrollTop = 0;
    }
  }, [page, activeDataSource, closeMenu]);

  useEffect(() => {
    if (!menu.visible) return;
    const el = scroller.current;
    el?.addEventListener('scroll', closeMenu, { passive: true });
    document.body.style.overflow = 'hidden';
    return () => {
      el?.removeEventListener('scroll', closeMenu);
      document.body.style.overflow = '';
    };
  }, [menu.visible, closeMenu]);

  const local = menu.source === 'local';
  return (
    <div className="flex h-full min-h-0 flex-col">
      <div ref={scroller} data-result-scroller="" className="min-h-0 flex-1 overflow-y-auto">
        <ul className="divide-y divide-border">
          {data.map((item) => (
            <Row
              key={item.id}
              item={item}
              tokenized={tokenized}
              onOpen={() => openItem(item, reportOpenFailure)}
              onMenu={(event) => {
                event.preventDefault();
                setMenu({
                  x: event.clientX,
                  y: event.clientY,
                  path: item.path,
                  is_dir: item.is_dir,
                  url: item.url,
                  source: item.source,
                  visible: true,
                });
              }}
            />
          ))}
        </ul>
      </div>
      <Pager page={page} total={total} pageSize={pageSize} onPageChange={onPageChange} />
      <ResultContextMenu
        x={menu.x}
        y={menu.y}
        isVisible={menu.visible}
        onClose={closeMenu}
        onOpenFile={() => openItem(menu, reportOpenFailure)}
        onOpenFolder={local ? () => openFolder(menu.path).catch(reportOpenFailure) : undefined}
        onCopyPath={local ? () => copyPath(menu.path).catch(() => {}) : undefined}
      />
    </div>
  );
}

export default ResultList;
