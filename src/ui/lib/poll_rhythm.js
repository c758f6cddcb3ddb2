// The job list's poll: every tick while a job is active, every second tick otherwise (an idle tick that
// refreshes skips the next one, and the skipped one clears the mark again).
export class PollRhythm {
  constructor() {
    this.idleSkip = false;
  }

  // Whether this tick refreshes.
  tick(busy) {
    const refresh = busy || !this.idleSkip;
    this.idleSkip = !busy && refresh;
    return refresh;
  }
}
