import { ChevronLeft, ChevronRight, MoreHorizontal } from 'lucide-react';
import { buttonVariants } from '@/components/ui/button';
import { cn } from '@/lib/utils';
import { getPageNumbers, pageCount } from '@/lib/format';

const DISABLED = 'pointer-events-none opacity-40';

// Previous, the page numbers with ellipses, Next. Shown even for a single page.
export function Pager({
  page,
  total,
  pageSize,
  onPageChange,
}: {
  page: number;
  total: number;
  pageSize: number;
  onPageChange: (page: number) => void;
}) {
  const count = pageCount(total, pageSize);
  const go = (target: number) => (event: React.MouseEvent) => {
    event.preventDefault();
    if (target >= 1 && target <= count && target !== page) onPageChange(target);
  };
  const first = page <= 1;
  const last = page >= count;
  return (
    <nav aria-label="pagination" className="mt-3 flex justify-center border-t pt-3">
      <ul className="flex flex-row items-center gap-1">
        <li>
          <a
            href="#"
            aria-label="Go to previous page"
            aria-disabled={first}
            onClick={go(page - 1)}
            className={cn(buttonVariants({ variant: 'ghost' }), 'gap-1 px-2.5', first && DISABLED)}
          >
            <ChevronLeft className="size-4" />
            <span className="hidden sm:block">Previous</span>
          </a>
        </li>
        {getPageNumbers(page, count).map((mark, i) =>
          mark === 'ellipsis' ? (
            <li key={`e${i}`}>
              <span aria-hidden className="flex size-9 items-center justify-center">
                <MoreHorizontal className="size-4" />
                <span className="sr-only">More pages</span>
              </span>
            </li>
          ) : (
            <li key={mark}>
              <button
                type="button"
                aria-current={mark === page ? 'page' : undefined}
                disabled={mark === page}
                onClick={go(mark)}
                className={cn(buttonVariants({ variant: mark === page ? 'outline' : 'ghost', size: 'icon' }), 'disabled:opacity-100')}
              >
                {mark}
              </button>
            </li>
          ),
        )}
        <li>
          <a
            href="#"
            aria-label="Go to next page"
            aria-disabled={last}
            onClick={go(page + 1)}
            className={cn(buttonVariants({ variant: 'ghost' }), 'gap-1 px-2.5', last && DISABLED)}
          >
            <span className="hidden sm:block">Next</span>
            <ChevronRight className="size-4" />
          </a>
        </li>
      </ul>
    </nav>
  );
}
