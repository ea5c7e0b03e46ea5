import { clsx, type ClassValue } from 'clsx';
import { twMerge } from 'tailwind-merge';

// Joins class lists; of two conflicting utilities the later one wins, so a caller's classes
// override a control's own.
export function cn(...inputs: ClassValue[]) {
  return twMerge(clsx(inputs));
}
