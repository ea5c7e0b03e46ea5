import { useCallback, useRef } from 'react';

export const SAVE_DELAY_MS = 800;

// Returns a function that runs `save` with the last value it was given once it has not been
// called for `delay` ms. At most one save is pending. A pending save is deliberately not
// cancelled on unmount: a value the user set is stored even when the page is left at once.
export function useDebouncedSave<T>(save: (value: T) => void, delay = SAVE_DELAY_MS) {
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const latest = useRef(save);
  latest.current = save;
  return useCallback(
    (value: T) => {
      clearTimeout(timer.current);
      timer.current = setTimeout(() => {
        timer.current = undefined;
        latest.current(value);
      }, delay);
    },
    [delay],
  );
}
