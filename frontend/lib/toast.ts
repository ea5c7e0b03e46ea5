import { createStore, useStore } from '@/lib/store';

export type ToastType = 'success' | 'error';

export interface ToastState {
  message: string;
  type: ToastType;
  isVisible: boolean;
  duration: number;
}

export const DEFAULT_TOAST_DURATION = 3000;

// The one toast of the page; a new message replaces the one on screen.
export const toastStore = createStore<ToastState>({
  message: '',
  type: 'success',
  isVisible: false,
  duration: DEFAULT_TOAST_DURATION,
});

export function showToast(message: string, type: ToastType = 'success', duration = DEFAULT_TOAST_DURATION) {
  toastStore.set({ message, type, duration, isVisible: true });
}

export function hideToast() {
  toastStore.set({ isVisible: false });
}

export const toast = {
  success: (message: string, duration = DEFAULT_TOAST_DURATION) => showToast(message, 'success', duration),
  error: (message: string, duration = DEFAULT_TOAST_DURATION) => showToast(message, 'error', duration),
};

export function useToastStore() {
  return { ...useStore(toastStore), showToast, hideToast };
}
