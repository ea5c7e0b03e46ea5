import { useEffect } from 'react';
import { CircleCheck, CircleX } from 'lucide-react';
import { cn } from '@/lib/utils';
import { useToastStore, type ToastType } from '@/lib/toast';

export interface ToastProps {
  message: string;
  type: ToastType;
  isVisible: boolean;
  duration: number;
  onClose: () => void;
}

// A box at the top-right corner that hides itself after `duration`. The timer starts when the
// toast appears or its duration changes, so a new message with the same duration keeps the
// running timer.
export function Toast({ message, type, isVisible, duration, onClose }: ToastProps) {
  useEffect(() => {
    if (!isVisible) return;
    const timer = setTimeout(onClose, duration);
    return () => clearTimeout(timer);
    // onClose is left out on purpose: a new callback must not restart the timer.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isVisible, duration]);

  if (!isVisible) return null;
  const success = type === 'success';
  const Icon = success ? CircleCheck : CircleX;
  return (
    <div
      role="status"
      data-toast={type}
      className={cn(
        'fixed right-4 top-4 z-50 flex max-w-sm items-center gap-2 rounded-lg px-4 py-3 text-white shadow-lg',
        success ? 'bg-green-600' : 'bg-red-600',
      )}
    >
      <Icon className="size-5 shrink-0" />
      <span className="text-sm">{message}</span>
      <button type="button" className="ml-2 cursor-pointer text-lg leading-none" onClick={onClose}>
        ×
      </button>
    </div>
  );
}

export function ToastHost() {
  const { message, type, isVisible, duration, hideToast } = useToastStore();
  return <Toast message={message} type={type} isVisible={isVisible} duration={duration} onClose={hideToast} />;
}
