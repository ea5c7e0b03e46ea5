// The six one-digit boxes of the password reset, as pure steps: each takes the boxes and gives
// the new boxes and the index of the box that should hold the focus. The boxes fill from the
// left: typing or pasting always writes at the first empty box, and the focus is never let
// past it.

export const DIGIT_BOX_COUNT = 6;
const LAST = DIGIT_BOX_COUNT - 1;

export type Digits = readonly string[];

export interface DigitStep {
  digits: string[];
  focus: number;
}

export const emptyDigits = (): string[] => Array.from({ length: DIGIT_BOX_COUNT }, () => '');

// The lowest index whose box is empty, or 6 when all are filled.
export function firstEmpty(digits: Digits): number {
  const i = digits.findIndex((d) => d === '');
  return i === -1 ? DIGIT_BOX_COUNT : i;
}

// Where the focus may be: the first empty box, or the last box when all are filled.
export function focusLimit(digits: Digits): number {
  return Math.min(firstEmpty(digits), LAST);
}

const onlyDigits = (text: string) => text.replace(/\D/g, '');

// A box's text changed from `previous` to `text`. In a box that already held a digit the new
// text holds that digit too; the one typed is the other.
export function typeIntoBox(digits: Digits, index: number, previous: string, text: string): DigitStep {
  let typed = onlyDigits(text);
  if (previous && typed.length > 1) {
    const at = typed.indexOf(previous);
    if (at !== -1) typed = typed.slice(0, at) + typed.slice(at + 1);
  }
  const next = [...digits];
  if (!typed) {
    next[index] = '';
    return { digits: next, focus: index };
  }
  const target = firstEmpty(next);
  if (target === DIGIT_BOX_COUNT) return { digits: next, focus: index };
  next[target] = typed[0];
  return { digits: next, focus: focusLimit(next) };
}

export function backspaceInBox(digits: Digits, index: number): DigitStep {
  const next = [...digits];
  if (next[index]) {
    next[index] = '';
    return { digits: next, focus: index };
  }
  if (index === 0) return { digits: next, focus: 0 };
  next[index - 1] = '';
  return { digits: next, focus: index - 1 };
}

export function arrowLeft(index: number): number {
  return index > 0 ? index - 1 : index;
}

export function arrowRight(digits: Digits, index: number): number {
  if (index >= LAST) return index;
  return Math.max(index, Math.min(index + 1, firstEmpty(digits), LAST));
}

// A paste fills the boxes from the first empty one on with the pasted text's digits.
export function pasteIntoBoxes(digits: Digits, text: string): DigitStep | null {
  const pasted = onlyDigits(text).slice(0, DIGIT_BOX_COUNT);
  if (!pasted) return null;
  const start = firstEmpty(digits);
  const next = [...digits];
  for (let i = 0; i < pasted.length && start + i < DIGIT_BOX_COUNT; i++) next[start + i] = pasted[i];
  return { digits: next, focus: Math.min(start + pasted.length, LAST) };
}
