// The job queue: the list and its cards, selection, posters, the poll timer, the queue actions and the job menu.
import { cropView } from "../editors/crop.js";
import { pickerView } from "../editors/format_picker.js";
import { jobAiView } from "../editors/job_ai.js";
import { basicView } from "../editors/job_basic.js";
import { trimView } from "../editors/trim.js";
import { watermarkView } from "../editors/watermark.js";
import { i18n } from "../i18n.js";
import { registerActions } from "../lib/actions.js";
import { showMessage } from "../lib/dialogs.js";
import { button, fillErrorLine, h, icon, metaGrid } from "../lib/dom.js";
import {
  AUDIO_ONLY_FORMATS, fileNameOf, folderOf, formatFileSize, formatJobDuration, formatVideoInfoLine, getInputExt,
  isActiveStatus, isAudioInput, isFinishedStatus, isImageJob, jobDisplayName, jobSpeedSuffix, jobSpeedTitle,
  plannedDuration, plannedOutputName, POLL_PERIOD_MS, resolutionLabel, SHORT_FORMAT_LABELS,
} from "../lib/format.js";
import { invoke } from "../lib/native.js";
import { PollRhythm } from "../lib/poll_rhythm.js";
import { PosterLoader } from "../lib/poster_loader.js";
import { store } from "../lib/store.js";
import { prefsView } from "./preferences.js";
import { previewView } from "./preview.js";
import { panelView } from "./settings_panel.js";

class QueueView {
  constructor() {
    this.state = store.define("queue", {
      _pollTimer: null,
      jobs: [],
      selectedJobId: null,
      checkedJobs: new Set(),
      queueTab: "queue",
      _lastListSignature: "",
      _seenCompletedIds: new Set(),
      _refreshToken: 0,
      _appliedRefreshToken: 0,
      _errorHints: new Map(),
      _contextMenu: null,
      _contextMenuJobId: null,
    });
    this.posters = new PosterLoader((path) => invoke("get_media_poster", { path }), (id, poster) => this.placeJobThumb(id, poster));
    this.rhythm = new PollRhythm();
    this.outputFacts = new Map(); // job id → { path, media } of its written file
    this.aiJobs = new Set(); // jobs started with AI enhancement
  }

  startPollTimer() {
    if (this.state._pollTimer !== null) return;
    this.state._pollTimer = setInterval(() => this.pollTick(), POLL_PERIOD_MS);
  }

  uncheckJob(jobId) {
    this.state.checkedJobs.delete(jobId);
  }

  // Selects a job for an editor: no analysis, no estimate.
  selectQuietly(jobId) {
    this.state.selectedJobId = jobId;
  }

  stopPollTimer() {
    if (this.state._pollTimer === null) return;
    clearInterval(this.state._pollTimer);
    this.state._pollTimer = null;
  }

  pollTick() {
    if (this.rhythm.tick(this.state.jobs.some((job) => isActiveStatus(job.status)))) this.refreshJobs();
  }

  getQueueJobs() {
    return this.state.jobs.filter((job) => !isFinishedStatus(job.status));
  }

  getFinishedJobs() {
    return this.state.jobs.filter((job) => isFinishedStatus(job.status));
  }

  isFinishedStatus(status) {
    return isFinishedStatus(status);
  }

  shownJobs() {
    return this.state.queueTab === "finished" ? this.getFinishedJobs() : this.getQueueJobs();
  }

  findJob(jobId) {
    return this.state.jobs.find((job) => job.job_id === jobId) || null;
  }

  async refreshJobs() {
    const token = ++this.state._refreshToken;
    const previous = new Map(this.state.jobs.map((job) => [job.job_id, job.status]));
    try {
      const jobs = await invoke("get_jobs");
      if (token < this.state._appliedRefreshToken) return; // a newer answer is already shown
      this.state._appliedRefreshToken = token;
      this.state.jobs = Array.isArray(jobs) ? jobs : [];
      const ids = new Set(this.state.jobs.map((job) => job.job_id));
      panelView.keepOnlyJobs(ids);
      this.maybeAutoSwitchQueueTab(previous);
      this.renderJobList();
      this.updateStartStopButton();
      await this.handleNewlyCompletedJobs(previous);
      previewView.maybeRestorePreviewAfterConversion();
    } catch (error) {
      console.warn("refreshing the job list failed:", error);
    }
  }

  maybeAutoSwitchQueueTab(previous) {
    const newlyFinished = this.state.jobs.filter(
      (job) => isFinishedStatus(job.status) && previous.has(job.job_id) && !isFinishedStatus(previous.get(job.job_id)),
    ).length;
    if (newlyFinished > 0 && this.getQueueJobs().length === 0 && this.state.queueTab !== "finished") {
      this.setQueueTab("finished");
    }
  }

  setQueueTab(tab) {
    this.state.queueTab = tab === "finished" ? "finished" : "queue";
    const finished = this.state.queueTab === "finished";
    document.body.classList.toggle("queue-finished", finished);
    for (const [id, active] of [["tab-queue", !finished], ["tab-finished", finished]]) {
      const button = document.getElementById(id);
      button.classList.toggle("is-active", active);
      button.setAttribute("aria-selected", active ? "true" : "false");
    }
    document.getElementById("btn-clear-finished").hidden = !finished;
    this.renderJobList();
  }

  // Draws the cards of the current tab; while nothing but progress changed, only the progress is patched.
  renderJobList(force) {
    if (typeof document === "undefined") return;
    const list = document.getElementById("file-list");
    const empty = document.getElementById("empty-state");
    const emptyFinished = document.getElementById("empty-finished");
    const fileCount = document.getElementById("file-count");
    this.updatePauseItem();
    document.getElementById("queue-count").textContent = String(this.getQueueJobs().length);
    document.getElementById("finished-count").textContent = String(this.getFinishedJobs().length);
    const shown = this.shownJobs();
    const checkAll = document.getElementById("check-all");
    document.getElementById("btn-retry-failed").hidden = !this.state.jobs.some((job) => job.status === "Failed");
    if (!shown.length) {
      list.textContent = "";
      this.state._lastListSignature = "";
      const onFinished = this.state.jobs.length > 0 && this.state.queueTab === "finished";
      empty.hidden = onFinished;
      emptyFinished.hidden = !onFinished;
      fileCount.textContent = i18n.fileCount(0);
      checkAll.checked = false;
      checkAll.indeterminate = false;
      return;
    }
    empty.hidden = true;
    emptyFinished.hidden = true;
    fileCount.textContent = i18n.fileCount(shown.length);
    const checked = shown.filter((job) => this.state.checkedJobs.has(job.job_id)).length;
    checkAll.checked = checked === shown.length;
    checkAll.indeterminate = checked > 0 && checked < shown.length;

    const signature = this.jobListSignature(shown);
    if (!force && signature === this.state._lastListSignature && list.children.length === shown.length) {
      this.patchJobProgress(shown);
      return;
    }
    list.textContent = "";
    for (const job of shown) list.appendChild(this.renderJobCard(job));
    this.state._lastListSignature = signature;
    for (const job of shown) this.ensureJobThumb(job);
  }

  jobListSignature(jobs) {
    return jobs
      .map((job) => {
        const settings = panelView.getSettingsForJob(job.job_id) || {};
        const text = settings.text_watermark;
        const image = settings.watermark;
        return [
          job.job_id,
          job.status,
          job.file_name,
          job.file_size,
          job.width,
          job.height,
          job.output_path || "",
          job.error || "",
          this.state.checkedJobs.has(job.job_id) ? 1 : 0,
          this.state.selectedJobId === job.job_id ? 1 : 0,
          isFinishedStatus(job.status) ? 1 : 0,
          this.posters.has(job.job_id) ? 1 : 0,
          this.outputFacts.has(job.job_id) ? 1 : 0,
          settings.output_format || "",
          (settings.crop && settings.crop.width) || 0,
          settings.start_frame || 0,
          settings.end_frame || 0,
          settings.ai_enhance ? 1 : 0,
          text && text.text ? 1 : 0,
          image && image.image_path ? 1 : 0,
        ].join("~");
      })
      .join("|");
  }

  patchJobProgress(jobs) {
    for (const job of jobs) {
      if (!isActiveStatus(job.status)) continue;
      const holder = document.querySelector('.job-card[data-job-id="' + CSS.escape(job.job_id) + '"] .job-card-progress');
      if (!holder) continue;
      const fresh = this.renderMiniProgress(job);
      if (holder.firstChild && holder.firstChild.isEqualNode(fresh)) continue;
      holder.textContent = "";
      holder.appendChild(fresh);
    }
  }

  renderJobCard(job) {
    const finished = isFinishedStatus(job.status);
    const active = isActiveStatus(job.status);
    const image = isImageJob(job);
    const audio = isAudioInput(job);
    const settings = panelView.getSettingsForJob(job.job_id) || {};
    const card = h("div", {
      class: [
        "job-card",
        "status-" + String(job.status).toLowerCase(),
        this.state.selectedJobId === job.job_id ? "is-selected" : "",
        image ? "is-image" : audio ? "is-audio" : "is-video",
      ],
      attrs: { "data-job-id": job.job_id },
    });
    card.addEventListener("click", () => this.selectJob(job.job_id));
    card.addEventListener("dblclick", () => this.previewJob(job.job_id));
    card.addEventListener("contextmenu", (event) => this.onJobContextMenu(event, job.job_id));

    card.appendChild(
      button("job-card-delete", { title: i18n.t("action.remove") }, [icon("bin")], () => this.removeOneJob(job.job_id)),
    );

    // Source column
    const source = h("div", { class: "job-card-source" });
    const check = h("input", { class: "job-card-check", attrs: { type: "checkbox" } });
    check.checked = this.state.checkedJobs.has(job.job_id);
    check.addEventListener("click", (event) => event.stopPropagation());
    check.addEventListener("change", () => this.toggleJob(job.job_id));
    source.appendChild(check);

    const thumb = h("div", { class: "job-thumb", attrs: { "data-job-thumb": job.job_id } });
    const poster = this.posters.get(job.job_id);
    thumb.appendChild(
      poster ? h("img", { class: "job-thumb-img", attrs: { src: poster, alt: "" } }) : h("div", { class: "job-thumb-placeholder" }),
    );
    if (!image) thumb.appendChild(h("span", { class: "job-thumb-play", text: "▶" }));
    thumb.appendChild(
      h("span", { class: "job-thumb-badge", attrs: { title: getInputExt(job) } }, [icon(image ? "picture" : audio ? "note" : "camera")]),
    );
    thumb.addEventListener("click", (event) => {
      event.stopPropagation();
      this.previewJob(job.job_id);
    });
    source.appendChild(thumb);

    const sourceInfo = h("div", { class: "job-card-info" });
    sourceInfo.appendChild(h("div", { class: "job-card-title", text: jobDisplayName(job), attrs: { title: job.file_path || "" } }));
    sourceInfo.appendChild(
      metaGrid([
        ["film", getInputExt(job) || "MP4"],
        ["disk", formatFileSize(job.file_size)],
        ["size", audio ? i18n.t("card.audio") : (Number(job.width) || 0) + " × " + (Number(job.height) || 0)],
        ["clock", image ? "—" : formatJobDuration(job) || "—"],
      ]),
    );
    if (!finished) {
      const tools = h("div", { class: "job-card-tools" });
      const trimOn = settings.start_frame !== null && settings.start_frame !== undefined
        || (settings.end_frame !== null && settings.end_frame !== undefined);
      const crop = settings.crop;
      const cropOn = !!(crop && crop.width > 0 && crop.height > 0);
      tools.appendChild(
        button(["job-tool-btn", trimOn ? "is-on" : ""], { title: i18n.t("action.trimTitle") }, [icon("scissors")], () =>
          trimView.openTrimForJob(job.job_id),
        ),
      );
      if (!audio) {
        tools.appendChild(
          button(["job-tool-btn", cropOn ? "is-on" : ""], { title: i18n.t("action.cropTitle") }, [icon("crop")], () =>
            cropView.openCropForJob(job.job_id),
          ),
        );
      }
      sourceInfo.appendChild(tools);
    }
    const statusLine = h("div", { class: "job-card-status-line" }, [this.renderStatusBadge(job.status)]);
    if (!finished) statusLine.appendChild(h("div", { class: "job-card-progress" }, [this.renderMiniProgress(job)]));
    sourceInfo.appendChild(statusLine);
    if (job.status === "Failed") sourceInfo.appendChild(this.renderErrorLine(job));
    source.appendChild(sourceInfo);
    card.appendChild(source);

    card.appendChild(h("div", { class: "job-card-split" }));

    // Output column
    const output = h("div", { class: "job-card-output" });
    const head = h("div", { class: "job-card-out-head" });
    const outputFormat = settings.output_format || job.output_format || "mp4";
    const outputName = job.output_path ? fileNameOf(job.output_path) : plannedOutputName(job, outputFormat);
    head.appendChild(
      h("div", { class: "job-card-out-name" }, [
        h("span", { class: "job-card-out-label", text: i18n.t("card.output") }),
        h("span", { class: "job-card-title", text: outputName, attrs: { title: job.output_path || outputName } }),
      ]),
    );
    head.appendChild(
      button("job-icon-btn", { title: i18n.t("action.basicSettings") }, [icon("edit")], () => basicView.openJobBasic(job.job_id)),
    );
    output.appendChild(head);
    const formatLabel = this.formatLabelFromValue(outputFormat);
    let resolution = this.resolutionLabelFromSettings(settings);
    output.appendChild(metaGrid(this.outputFactsOf(job, settings, formatLabel, resolution, image)));
    const outTools = h("div", { class: "job-card-out-tools" });
    if (finished) {
      outTools.appendChild(
        button("job-action-btn", {}, [icon("folder"), h("span", { text: i18n.t("action.openFolder") })], () =>
          this.revealOutput(job.job_id),
        ),
      );
    } else {
      const formatText = formatLabel + " · " + resolution;
      const wrap = h("div", { class: "job-format-wrap" });
      wrap.appendChild(
        button("job-format-btn", { title: formatText }, [h("span", { class: "job-format-text", text: formatText })], () =>
          pickerView.openFormatPicker(job.job_id),
        ),
      );
      wrap.appendChild(
        button(["job-tool-btn", "job-tool-gear"], { title: i18n.t("action.basicSettings") }, [icon("gear")], () =>
          basicView.openJobBasic(job.job_id),
        ),
      );
      outTools.appendChild(wrap);
      const aiOn = !!settings.ai_enhance;
      const textOn = !!(settings.text_watermark && settings.text_watermark.text);
      const imageOn = !!(settings.watermark && settings.watermark.image_path);
      const pills = [
        [aiOn, aiOn ? "AI ✓" : i18n.t("action.aiShort"), "action.aiTitle", () => jobAiView.openJobAi(job.job_id)],
        [textOn, textOn ? "Text ✓" : i18n.t("action.textWmShort"), "action.textWmTitle", () => watermarkView.openJobTextWm(job.job_id)],
        [imageOn, imageOn ? "WM ✓" : i18n.t("action.wmShort"), "action.wmTitle", () => watermarkView.openJobImageWm(job.job_id)],
      ];
      const group = h("div", { class: "job-card-pills" });
      for (const [on, label, titleKey, action] of pills) {
        group.appendChild(
          button(["job-tool-btn", "job-tool-pill", on ? "is-on" : ""], { title: i18n.t(titleKey) }, [h("span", { text: label })], action),
        );
      }
      outTools.appendChild(group);
    }
    output.appendChild(outTools);
    card.appendChild(output);

    if (!finished) {
      const convert = button("job-card-convert", {}, [h("span", { text: i18n.t("toolbar.convert") })], () =>
        this.convertOneJob(job.job_id),
      );
      convert.disabled = active;
      card.appendChild(convert);
    }
    return card;
  }

  // The output column's facts: a written file's own (asked once per file), else what the settings plan.
  outputFactsOf(job, settings, formatLabel, resolution, image) {
    const audioOut = AUDIO_ONLY_FORMATS.includes(settings.output_format);
    if (job.status === "Completed" && job.output_path) {
      const facts = this.outputFacts.get(job.job_id);
      if (!facts || facts.path !== job.output_path) this.askOutputFacts(job);
      const media = facts && facts.path === job.output_path ? facts.media : null;
      const size = media && Number(media.width) > 0 ? media.width + " × " + media.height : media ? i18n.t("card.audio") : "—";
      return [
        ["film", formatLabel],
        ["disk", media ? formatFileSize(media.file_size) : "—"],
        ["size", size],
        ["clock", media ? formatJobDuration(media) || "—" : "—"],
      ];
    }
    const original = resolution === i18n.t("resolution.chip.original");
    const planned = audioOut || isAudioInput(job) ? i18n.t("card.audio") : original ? (Number(job.width) || 0) + " × " + (Number(job.height) || 0) : resolution;
    return [
      ["film", formatLabel],
      ["disk", "—"],
      ["size", planned],
      ["clock", image ? "—" : formatJobDuration(plannedDuration(job, settings)) || "—"],
    ];
  }

  async askOutputFacts(job) {
    const path = job.output_path;
    this.outputFacts.set(job.job_id, { path, media: null });
    try {
      const analysis = await invoke("analyze_media", { path });
      const facts = this.outputFacts.get(job.job_id);
      if (!facts || facts.path !== path) return;
      facts.media = (analysis && analysis.media) || null;
      this.renderJobList(true);
    } catch (error) {
      console.warn("reading the output's facts failed:", error);
    }
  }

  renderStatusBadge(status) {
    return h("span", { class: ["status-badge", String(status).toLowerCase()], text: i18n.status(status) });
  }

  renderMiniProgress(job) {
    const percent = Number(job.progress) || 0;
    if (job.status !== "Running" && job.status !== "Paused") {
      return h("span", { class: "mini-progress-text", text: "-" });
    }
    const fill = h("div", { class: "mini-progress-fill" });
    fill.style.width = Math.max(0, Math.min(100, percent)) + "%";
    const bar = h("div", { class: "mini-progress" }, [h("div", { class: "mini-progress-track" }, [fill])]);
    const text =
      job.status === "Running"
        ? h("span", { class: "mini-progress-text", text: percent + "%" + jobSpeedSuffix(job), attrs: { title: jobSpeedTitle(job) } })
        : h("span", { class: "mini-progress-text", text: i18n.t("progress.paused", { progress: percent }) });
    return h("div", { class: "mini-progress-row" }, [bar, text]);
  }

  // Why a job failed: the native classification's category and advice in the page's language.
  // A failed job's error: its category and advice, the native message itself, and the way to its settings.
  renderErrorLine(job) {
    const summary = h("div", { class: "job-card-error-summary" });
    const line = h("div", { class: "job-card-error", attrs: { title: job.error || "" } }, [summary]);
    const known = this.state._errorHints.get(job.job_id);
    if (known && known.error === job.error) {
      fillErrorLine(line, summary, known.hint, job.error);
    } else if (job.error) {
      this.classifyJobError(job).then((hint) => {
        if (hint) fillErrorLine(line, summary, hint, job.error);
      });
    }
    if (job.error) line.appendChild(h("div", { class: "job-card-error-detail", text: job.error }));
    line.appendChild(
      button("job-card-error-settings", {}, [icon("gear"), h("span", { text: i18n.t("action.changeSettings") })], () =>
        basicView.openJobBasic(job.job_id),
      ),
    );
    return line;
  }

  async classifyJobError(job) {
    try {
      const hint = await invoke("classify_job_error", { message: job.error });
      this.state._errorHints.set(job.job_id, { error: job.error, hint });
      return hint;
    } catch (error) {
      console.warn("classify_job_error failed:", error);
      return null;
    }
  }

  formatLabelFromValue(value) {
    const id = String(value || "").toLowerCase();
    const key = "format." + id;
    const text = i18n.t(key);
    if (text === key) return id.toUpperCase();
    const short = id.replace(/_seq$/, "").toUpperCase();
    if (SHORT_FORMAT_LABELS.includes(short)) return short === "WEBM" ? "WebM" : short;
    return text;
  }

  resolutionLabelFromSettings(settings) {
    if (settings && settings.width && settings.height) return resolutionLabel(settings.width, settings.height);
    return i18n.t("resolution.chip.original");
  }

  // Posters: at most three requests in flight, cached by job id for the life of the page.
  ensureJobThumb(job) {
    this.posters.ensure(job);
  }

  placeJobThumb(id, poster) {
    if (typeof document === "undefined") return;
    const thumb = document.querySelector('.job-thumb[data-job-thumb="' + CSS.escape(id) + '"]');
    if (!thumb) return;
    const old = thumb.querySelector(".job-thumb-img, .job-thumb-placeholder");
    if (old) old.remove();
    const image = h("img", { class: "job-thumb-img", attrs: { src: poster, alt: "" } });
    thumb.insertBefore(image, thumb.querySelector(".job-thumb-play") || thumb.querySelector(".job-thumb-badge"));
  }

  selectJob(jobId) {
    this.state.selectedJobId = jobId;
    this.renderJobList();
    this.updateStartStopButton();
    const job = this.findJob(jobId);
    panelView.showSelectedFrameRange(jobId);
    panelView.updateFrameRangeLimits(job ? job.total_frames : 0, { clamp: false });
    panelView.refreshAnalysis(jobId);
    panelView.scheduleEstimate();
    if (previewView.state.previewPanelOpen && !previewView.state.previewSuspendedForConversion && !this.state.jobs.some((entry) => isActiveStatus(entry.status))) {
      previewView.loadPreview(jobId);
    }
  }

  previewJob(jobId) {
    const wasOpen = previewView.state.previewPanelOpen;
    this.selectJob(jobId); // loads the preview itself while the drawer is open
    previewView.ensurePreviewVisible();
    if (!wasOpen && !previewView.state.previewSuspendedForConversion && !this.state.jobs.some((job) => isActiveStatus(job.status))) {
      previewView.loadPreview(jobId);
    }
  }

  toggleJob(jobId) {
    if (this.state.checkedJobs.has(jobId)) this.state.checkedJobs.delete(jobId);
    else this.state.checkedJobs.add(jobId);
    const shown = this.shownJobs();
    const checked = shown.filter((job) => this.state.checkedJobs.has(job.job_id)).length;
    const checkAll = document.getElementById("check-all");
    checkAll.checked = shown.length > 0 && checked === shown.length;
    checkAll.indeterminate = checked > 0 && checked < shown.length;
  }

  toggleAll(checked) {
    for (const job of this.shownJobs()) {
      if (checked) this.state.checkedJobs.add(job.job_id);
      else this.state.checkedJobs.delete(job.job_id);
    }
    this.renderJobList();
  }

  getTargetJobIds() {
    const ids = new Set(this.state.jobs.map((job) => job.job_id));
    const checked = Array.from(this.state.checkedJobs).filter((id) => ids.has(id));
    if (checked.length) return checked;
    return this.state.selectedJobId && ids.has(this.state.selectedJobId) ? [this.state.selectedJobId] : [];
  }

  async forTargets(statuses, command) {
    try {
      for (const id of this.getTargetJobIds()) {
        const job = this.findJob(id);
        if (job && statuses.includes(job.status)) await invoke(command, { jobId: id });
      }
    } catch (error) {
      console.warn(command + " failed:", error);
    }
    await this.refreshJobs();
  }

  // The settings a job starts with; a job started with AI enhancement is remembered: it cannot be paused.
  async sendJobSettings(jobId) {
    const settings = panelView.getSettingsForJob(jobId);
    if (settings.ai_enhance) this.aiJobs.add(jobId);
    else this.aiJobs.delete(jobId);
    await invoke("update_job_settings", { jobId, settings });
  }

  // The running targets Pause can stop: not those enhanced with AI.
  pausableTargets() {
    return this.getTargetJobIds().filter((id) => {
      const job = this.findJob(id);
      return job && job.status === "Running" && !this.aiJobs.has(id);
    });
  }

  // Pause is offered only where it works; for AI-enhanced jobs the page says why it is not.
  async pauseSelected() {
    const running = this.getTargetJobIds().filter((id) => (this.findJob(id) || {}).status === "Running");
    let refused = running.some((id) => this.aiJobs.has(id));
    for (const id of this.pausableTargets()) {
      try {
        await invoke("pause_job", { jobId: id });
      } catch (error) {
        if (String(error).includes("AI enhancement cannot be paused")) {
          this.aiJobs.add(id);
          refused = true;
        } else {
          console.warn("pause_job failed:", error);
        }
      }
    }
    await this.refreshJobs();
    if (refused) await showMessage(i18n.t("pause.aiRefused"));
  }

  updatePauseItem() {
    const item = document.querySelector('#menu-bar-nav [data-on-click="pauseSelected()"]');
    if (!item) return;
    const pausable = this.pausableTargets().length > 0;
    const ai = this.getTargetJobIds().some((id) => this.aiJobs.has(id) && (this.findJob(id) || {}).status === "Running");
    item.disabled = !pausable;
    item.title = !pausable && ai ? i18n.t("pause.aiRefused") : "";
  }

  resumeSelected() {
    return this.forTargets(["Paused"], "resume_job");
  }

  cancelSelected() {
    return this.forTargets(["Running", "Paused"], "cancel_job");
  }

  afterJobsAdded(before) {
    const added = this.state.jobs.filter((job) => !before.has(job.job_id));
    for (const job of added) this.state.checkedJobs.add(job.job_id);
    if (added.length && this.state.queueTab !== "queue") this.setQueueTab("queue");
    if (!this.state.jobs.length) {
      this.state.selectedJobId = null;
      panelView.updateFrameRangeLimits(0, { reset: true });
      previewView.resetPreview();
      this.renderJobList();
    } else if (this.state.jobs.length === 1 || !this.state.selectedJobId || !this.findJob(this.state.selectedJobId)) {
      this.selectJob(this.state.jobs[0].job_id);
    } else {
      this.renderJobList();
      const selected = this.findJob(this.state.selectedJobId);
      panelView.updateFrameRangeLimits(selected ? selected.total_frames : 0, { clamp: false });
    }
  }

  // Convert All, or Stop while a job is active.
  async startAll() {
    if (this.state.jobs.some((job) => isActiveStatus(job.status))) {
      try {
        await invoke("cancel_all_jobs");
      } catch (error) {
        console.warn("cancel_all_jobs failed:", error);
      }
      await this.refreshJobs();
      return;
    }
    try {
      for (const job of this.state.jobs.filter((entry) => !isActiveStatus(entry.status))) {
        this.state.checkedJobs.add(job.job_id);
        try {
          await this.sendJobSettings(job.job_id);
        } catch (error) {
          console.warn("update_job_settings failed:", error);
        }
      }
      await previewView.suspendPreviewForConversion(this.state.jobs.map((job) => job.job_id));
      await invoke("start_all_jobs");
      previewView.conversionStarted();
      await this.refreshJobs();
    } catch (error) {
      previewView.conversionStarted({ failed: true });
      console.warn("Convert All failed:", error);
      previewView.maybeRestorePreviewAfterConversion();
    }
  }

  updateStartStopButton() {
    const buttonElement = document.getElementById("btn-convert-all");
    if (!buttonElement) return;
    const active = this.state.jobs.some((job) => isActiveStatus(job.status));
    buttonElement.setAttribute("data-i18n", active ? "settings.stopConvert" : "toolbar.convertAll");
    buttonElement.textContent = i18n.t(active ? "settings.stopConvert" : "toolbar.convertAll");
    buttonElement.classList.toggle("stop", active);
    buttonElement.classList.toggle("primary", !active);
    buttonElement.disabled = !active && this.state.jobs.length === 0;
    this.updatePauseItem();
  }

  async convertOneJob(jobId) {
    const job = this.findJob(jobId);
    if (!job || isFinishedStatus(job.status) || isActiveStatus(job.status)) return;
    try {
      await this.sendJobSettings(jobId);
      await previewView.suspendPreviewForConversion([jobId]);
      await invoke("start_jobs", { jobIds: [jobId] });
    } catch (error) {
      console.warn("converting " + jobId + " failed:", error);
    }
    previewView.conversionStarted();
    await this.refreshJobs();
  }

  async retryFailed() {
    const failed = this.state.jobs.filter((job) => job.status === "Failed").map((job) => job.job_id);
    try {
      for (const jobId of failed) {
        await this.sendJobSettings(jobId);
      }
      await previewView.suspendPreviewForConversion(failed);
      await invoke("start_jobs", { jobIds: failed });
    } catch (error) {
      console.warn("retrying the failed jobs failed:", error);
    }
    previewView.conversionStarted();
    await this.refreshJobs();
  }

  forgetJob(jobId) {
    this.state.checkedJobs.delete(jobId);
    panelView.forgetJob(jobId);
  }

  async removeOneJob(jobId) {
    try {
      await invoke("remove_job", { jobId });
    } catch (error) {
      console.warn("remove_job failed:", error);
      return;
    }
    this.forgetJob(jobId);
    this.posters.forget(jobId);
    if (this.state.selectedJobId === jobId) this.state.selectedJobId = null;
    await this.refreshJobs();
  }

  async removeSelected() {
    const targets = this.getTargetJobIds();
    try {
      for (const jobId of targets) {
        await invoke("remove_job", { jobId });
        this.forgetJob(jobId);
      }
    } catch (error) {
      console.warn("remove_job failed:", error);
    }
    if (targets.includes(this.state.selectedJobId)) this.state.selectedJobId = null;
    await this.refreshJobs();
    if (!this.state.selectedJobId && this.state.jobs.length) this.selectJob(this.state.jobs[0].job_id);
    else if (!this.state.selectedJobId) {
      panelView.updateFrameRangeLimits(0, { reset: true });
      previewView.resetPreview();
    } else this.renderJobList();
  }

  async clearAll() {
    try {
      await invoke("clear_all_jobs");
    } catch (error) {
      console.warn("clear_all_jobs failed:", error);
    }
    this.state.checkedJobs.clear();
    this.state.selectedJobId = null;
    panelView.updateFrameRangeLimits(0, { reset: true });
    previewView.resetPreview();
    await this.refreshJobs();
  }

  async clearFinished() {
    for (const job of this.getFinishedJobs()) {
      try {
        await invoke("remove_job", { jobId: job.job_id });
        this.forgetJob(job.job_id);
      } catch (error) {
        console.warn("remove_job failed:", error);
      }
    }
    await this.refreshJobs();
    if (this.state.selectedJobId && !this.findJob(this.state.selectedJobId)) {
      const first = this.shownJobs()[0];
      if (first) this.selectJob(first.job_id);
      else this.state.selectedJobId = null;
    }
  }

  // Open Folder of a finished card: the written file shown in its folder; for a job that wrote nothing, the
  // folder it was to be written to.
  async revealOutput(jobId) {
    const job = this.findJob(jobId);
    if (!job) return;
    try {
      if (job.status === "Completed" && job.output_path) await invoke("reveal_in_folder", { path: job.output_path });
      else if (job.output_path) await invoke("open_path", { path: folderOf(job.output_path) });
      else await invoke("open_output_folder");
    } catch (error) {
      console.warn("opening the output folder failed:", error);
      await invoke("open_output_folder").catch((fallback) => console.warn("open_output_folder failed:", fallback));
    }
  }

  // Opens the output folder at most once per refresh, for jobs completed since the last one.
  async handleNewlyCompletedJobs(previous) {
    if (!prefsView.state.settings || !prefsView.state.settings.open_output_on_complete) return;
    for (const job of this.state.jobs) {
      // A job first seen Completed (a reloaded page) was not completed by this page's watch.
      if (job.status !== "Completed" || !previous.has(job.job_id) || previous.get(job.job_id) === "Completed") continue;
      if (this.state._seenCompletedIds.has(job.job_id)) continue;
      this.state._seenCompletedIds.add(job.job_id);
      try {
        await invoke("open_output_folder");
        return;
      } catch (error) {
        console.warn("open_output_folder failed:", error);
      }
    }
  }

  onJobContextMenu(event, jobId) {
    event.preventDefault();
    event.stopPropagation();
    this.selectJob(jobId);
    this.showJobContextMenu(event.clientX, event.clientY, jobId);
  }

  showJobContextMenu(x, y, jobId) {
    if (!this.state._contextMenu) {
      const menu = h("div", { id: "job-context-menu", class: "job-context-menu" });
      for (const [act, key] of [["remove", "context.remove"], ["open", "context.open"], ["reveal", "context.reveal"], ["info", "context.info"]]) {
        const item = h("button", { class: "job-context-item", attrs: { type: "button", "data-act": act, "data-i18n": key }, text: i18n.t(key) });
        item.addEventListener("click", (clickEvent) => {
          clickEvent.stopPropagation();
          this.onJobContextAction(act);
        });
        menu.appendChild(item);
      }
      menu.hidden = true;
      document.body.appendChild(menu);
      document.addEventListener("click", () => this.hideJobContextMenu());
      this.state._contextMenu = menu;
    }
    for (const item of this.state._contextMenu.querySelectorAll("[data-i18n]")) item.textContent = i18n.t(item.getAttribute("data-i18n"));
    this.state._contextMenuJobId = jobId;
    this.state._contextMenu.style.left = Math.max(0, Math.min(x, window.innerWidth - 180)) + "px";
    this.state._contextMenu.style.top = Math.max(0, Math.min(y, window.innerHeight - 160)) + "px";
    this.state._contextMenu.hidden = false;
  }

  hideJobContextMenu() {
    if (this.state._contextMenu) this.state._contextMenu.hidden = true;
  }

  async onJobContextAction(act) {
    this.hideJobContextMenu();
    const job = this.findJob(this.state._contextMenuJobId);
    if (!job) return;
    if (act === "remove") {
      this.state.checkedJobs = new Set([job.job_id]);
      await this.removeSelected();
    } else if (act === "open") {
      await invoke("open_path", { path: job.file_path }).catch(() => {});
    } else if (act === "reveal") {
      await invoke("reveal_in_folder", { path: job.file_path }).catch(() => {});
    } else if (act === "info") {
      const lines = [job.file_name || job.job_id, job.file_path || "", formatVideoInfoLine(job)];
      await showMessage(lines.join("\n"), i18n.t("context.info"));
    }
  }
}

export const queueView = new QueueView();
registerActions(queueView, ["cancelSelected", "clearAll", "clearFinished", "pauseSelected", "removeSelected", "resumeSelected", "retryFailed", "setQueueTab", "startAll", "toggleAll"]);
