// The posters of the job cards: asked for at most `parallel` at a time, each job once; a failure is asked
// again the next time the job is shown.
export class PosterLoader {
  // `fetchPoster(path)` resolves with a data: image; `onPoster(id, poster)` places one.
  constructor(fetchPoster, onPoster, parallel = 3) {
    this.fetchPoster = fetchPoster;
    this.onPoster = onPoster;
    this.parallel = parallel;
    this.posters = new Map();
    this.waiting = [];
    this.loading = new Set();
  }

  get(id) {
    return this.posters.get(id);
  }

  has(id) {
    return this.posters.has(id);
  }

  forget(id) {
    this.posters.delete(id);
  }

  busy() {
    return this.loading.size > 0 || this.waiting.length > 0;
  }

  ensure(job) {
    const id = job.job_id;
    if (!id || !job.file_path) return;
    if (this.posters.has(id) || this.loading.has(id) || this.waiting.some((entry) => entry.id === id)) return;
    this.waiting.push({ id, path: job.file_path });
    this.pump();
  }

  pump() {
    while (this.loading.size < this.parallel && this.waiting.length) {
      const { id, path } = this.waiting.shift();
      this.loading.add(id);
      Promise.resolve()
        .then(() => this.fetchPoster(path))
        .then((poster) => {
          if (typeof poster !== "string" || !poster.startsWith("data:image/")) return;
          this.posters.set(id, poster);
          this.onPoster(id, poster);
        })
        .catch(() => {}) // the placeholder stays
        .finally(() => {
          this.loading.delete(id);
          this.pump();
        });
    }
  }
}
