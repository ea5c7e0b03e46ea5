import type { ReactNode } from 'react';
import { cn } from '@/lib/utils';

// The full-window box each route renders its page into.
export function PageFrame({ page, className, children }: { page: string; className?: string; children?: ReactNode }) {
  return (
    <main data-page={page} className={cn('min-h-screen bg-background text-foreground', className)}>
      {children}
    </main>
  );
}
