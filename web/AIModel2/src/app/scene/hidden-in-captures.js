// Editing aids are kept out of captures; `shownAfter` is what they go back to.
import { useEffect } from 'react';
import { AFTER_CAPTURE_EVENT, BEFORE_CAPTURE_EVENT } from '../../window-events.js';

export function useHiddenDuringCapture(ref, shownAfter = true) {
  useEffect(() => {
    const hide = () => { if (ref.current) ref.current.visible = false; };
    const show = () => { if (ref.current) ref.current.visible = shownAfter; };
    window.addEventListener(BEFORE_CAPTURE_EVENT, hide);
    window.addEventListener(AFTER_CAPTURE_EVENT, show);
    return () => {
      window.removeEventListener(BEFORE_CAPTURE_EVENT, hide);
      window.removeEventListener(AFTER_CAPTURE_EVENT, show);
    };
  }, [ref, shownAfter]);
}
