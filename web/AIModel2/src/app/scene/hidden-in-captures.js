// Editing aids are kept out of captures; `shownAfter` is what they go back to.
import { useEffect } from 'react';

export function useHiddenDuringCapture(ref, shownAfter = true) {
  useEffect(() => {
    const hide = () => { if (ref.current) ref.current.visible = false; };
    const show = () => { if (ref.current) ref.current.visible = shownAfter; };
    window.addEventListener('thumbnail:before-capture', hide);
    window.addEventListener('thumbnail:after-capture', show);
    return () => {
      window.removeEventListener('thumbnail:before-capture', hide);
      window.removeEventListener('thumbnail:after-capture', show);
    };
  }, [ref, shownAfter]);
}
