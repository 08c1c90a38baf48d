// The remote screen: the session's stream in a video view that takes the
// operator's pointer and keys while the session is interactive.
import type { RefObject } from 'preact';
import { useEffect, useId, useRef } from 'preact/hooks';
import { useI18n } from '../core/i18n';
import { InputCapture } from './input-capture';
import type { SessionHandle } from './session-store';

export type Fit = 'contain' | 'actual';

/** The capture bound to the view, while one is. */
export interface BoundCapture {
  capture: InputCapture;
  view: HTMLElement;
}

interface Props {
  /** The session's id; a new one gets a new capture. */
  label: string;
  session: SessionHandle;
  stream: MediaStream | null;
  interactive: boolean;
  fit: Fit;
  /** Where the page finds the capture (for pointer lock); null while none is bound. */
  capture: RefObject<BoundCapture | null>;
}

export function SessionStage({ label, session, stream, interactive, fit, capture }: Props) {
  const { t } = useI18n();
  const video = useRef<HTMLVideoElement>(null);
  const hiddenId = `vd-stage-${useId()}`;

  useEffect(() => {
    const view = video.current!;
    view.srcObject = stream;
    if (!stream) return;
    try {
      // A refused start (autoplay rules) leaves the view as it is; the next stream tries again.
      view.play().catch(() => {});
    } catch {
      // a platform without playback
    }
  }, [stream]);

  useEffect(() => {
    if (!interactive) return;
    const view = video.current!;
    const bound = new InputCapture(
      view,
      () => ({ width: view.videoWidth, height: view.videoHeight }),
      // Escape, reserved by default, stays with the operator: it leaves pointer lock.
      (message) => session.input(message),
    );
    const entry = { capture: bound, view };
    capture.current = entry;
    return () => {
      if (capture.current === entry) capture.current = null;
      bound.dispose();
    };
  }, [label, session, interactive]);

  // Without a stream the view stays in place, empty, with the reason over it:
  // a session without `view` is still controlled through it. Before the
  // session is live there is no picture to hide, and the status line says why.
  const hidden = !stream && interactive;
  return (
    <div class={`vd-stage vd-stage--${fit}`} data-test="remote-stage">
      <video
        ref={video}
        class={stream ? 'vd-stage__video' : 'vd-stage__video vd-stage__video--empty'}
        role="application"
        aria-label={t('remote.session.video')}
        aria-describedby={hidden ? hiddenId : undefined}
        // Nothing to control before the session is live: not a stop for the keyboard then.
        tabIndex={interactive ? 0 : -1}
        autoplay
        muted
        playsInline
        data-test="remote-video"
      />
      {hidden && (
        <p class="vd-stage__hidden" id={hiddenId} data-test="remote-video-hidden">
          {t('remote.session.videoHidden')}
        </p>
      )}
    </div>
  );
}
