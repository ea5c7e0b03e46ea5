// The six one-digit boxes of the password reset. They fill from the left: whatever box is
// typed into, the digit lands in the first empty one, and the focus is never let past it.
import { useEffect, useRef, type ClipboardEvent, type KeyboardEvent } from 'react';
import { cn } from '@/lib/utils';
import {
  arrowLeft,
  arrowRight,
  backspaceInBox,
  DIGIT_BOX_COUNT,
  focusLimit,
  pasteIntoBoxes,
  typeIntoBox,
  type DigitStep,
} from './digitBoxes';

export function DigitBoxes({
  digits,
  onChange,
  disabled,
  invalid,
}: {
  digits: string[];
  onChange: (digits: string[]) => void;
  disabled?: boolean;
  invalid?: boolean;
}) {
  const boxes = useRef<(HTMLInputElement | null)[]>([]);
  const focusBox = (index: number) => boxes.current[index]?.focus();

  // When the step opens, the focus goes to the first empty box.
  useEffect(() => {
    focusBox(focusLimit(digits));
    // Only on opening: later moves follow each edit.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The box to focus once the new digits are drawn: the focus rules look at the new boxes.
  const pendingFocus = useRef<number | null>(null);
  useEffect(() => {
    if (pendingFocus.current === null) return;
    const index = pendingFocus.current;
    pendingFocus.current = null;
    focusBox(index);
  });

  const apply = (step: DigitStep) => {
    pendingFocus.current = step.focus;
    onChange(step.digits);
  };

  const onKeyDown = (index: number) => (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Backspace') {
      e.preventDefault();
      apply(backspaceInBox(digits, index));
    } else if (e.key === 'ArrowLeft') {
      e.preventDefault();
      focusBox(arrowLeft(index));
    } else if (e.key === 'ArrowRight') {
      e.preventDefault();
      focusBox(arrowRight(digits, index));
    }
  };

  const onPaste = (e: ClipboardEvent<HTMLInputElement>) => {
    e.preventDefault();
    const step = pasteIntoBoxes(digits, e.clipboardData.getData('text'));
    if (step) apply(step);
  };

  return (
    <div className="flex justify-between gap-2" data-digit-boxes="">
      {Array.from({ length: DIGIT_BOX_COUNT }, (_, index) => (
        <input
          key={index}
          ref={(el) => {
            boxes.current[index] = el;
          }}
          id={`verificationCode-${index}`}
          type="text"
          inputMode="numeric"
          autoComplete="one-time-code"
          aria-label={`Verification digit ${index + 1}`}
          aria-invalid={invalid ? true : undefined}
          value={digits[index] ?? ''}
          disabled={disabled}
          onChange={(e) => apply(typeIntoBox(digits, index, digits[index] ?? '', e.target.value))}
          onKeyDown={onKeyDown(index)}
          onPaste={onPaste}
          onMouseDown={(e) => {
            if (index > focusLimit(digits)) {
              e.preventDefault();
              focusBox(focusLimit(digits));
            }
          }}
          onFocus={() => {
            if (index > focusLimit(digits)) focusBox(focusLimit(digits));
          }}
          className={cn(
            'h-12 w-12 rounded-md border border-input bg-transparent text-center text-xl font-semibold shadow-sm',
            'focus-visible:outline-none focus-visible:ring-1 focus-visible:ring-ring disabled:cursor-not-allowed disabled:opacity-50',
            invalid && 'border-red-500',
          )}
        />
      ))}
    </div>
  );
}
