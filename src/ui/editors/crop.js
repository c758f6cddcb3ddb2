// The per-job crop editor.
import { registerActions } from "../lib/actions.js";
import { el, paintFrame } from "../lib/dom.js";
import { centredCropRect, cropRectForAspect, MODAL_CROP_FIELDS } from "../lib/settings_rules.js";
import { store } from "../lib/store.js";
import { previewView } from "../views/preview.js";
import { queueView } from "../views/queue.js";
import { panelView } from "../views/settings_panel.js";
import { shellView } from "../views/shell.js";
import { editing } from "./editing.js";

class CropEditorView {
  constructor() {
    this.state = store.define("crop", {
      _cropModalJobId: null,
    });
  }

  // The source size the editor may crop against: the preview's, else the job's; null while unknown, so a
  // guessed size never reaches the output.
  cropModalSourceSize() {
    const ours = !previewView.state.previewLoading && previewView.state.previewInfoJobId === this.state._cropModalJobId;
    if (ours && previewView.state.previewInfo && previewView.state.previewInfo.width > 0 && previewView.state.previewInfo.height > 0) {
      return { width: previewView.state.previewInfo.width, height: previewView.state.previewInfo.height };
    }
    if (ours && previewView.state.lastPreviewFrame && previewView.state.lastPreviewFrame.width > 0) {
      return { width: previewView.state.lastPreviewFrame.width, height: previewView.state.lastPreviewFrame.height };
    }
    const job = queueView.findJob(this.state._cropModalJobId);
    if (job && job.width > 0 && job.height > 0) return { width: job.width, height: job.height };
    return null;
  }

  readCropModalRect() {
    return panelView.readCropFields(MODAL_CROP_FIELDS);
  }

  writeCropModalFields(rect) {
    panelView.writeCropFields(MODAL_CROP_FIELDS, rect);
    this.updateCropModalOk();
  }

  updateCropModalOk() {
    el("btn-crop-apply").disabled = !this.cropModalSourceSize();
  }

  async openCropForJob(jobId) {
    const job = editing.editorJob(jobId, this.state, "_cropModalJobId", "crop-modal-file");
    if (!job) return;
    editing.selectJobForEditor(jobId);
    const crop = panelView.getSettingsForJob(jobId).crop;
    this.writeCropModalFields(
      crop
        ? { x: crop.x || 0, y: crop.y || 0, width: crop.width || 100, height: crop.height || 100 }
        : { x: 0, y: 0, width: job.width || 100, height: job.height || 100 },
    );
    el("crop-aspect-keep").value = "keep";
    shellView.showModal("modal-crop");
    previewView.setupCropDrag(el("crop-modal-canvas"));
    try {
      await previewView.loadPreview(jobId);
    } catch (error) {
      console.warn("crop editor preview failed:", error);
    }
    if (this.state._cropModalJobId !== jobId) return;
    if (!crop && previewView.state.previewInfo && previewView.state.previewInfo.width > 0) {
      this.writeCropModalFields({ x: 0, y: 0, width: previewView.state.previewInfo.width, height: previewView.state.previewInfo.height });
    }
    this.updateCropModalOk();
    this.paintCropModal();
    editing.syncEditorTimeline("crop");
  }

  paintCropModal() {
    const frame = previewView.state.lastPreviewFrame;
    const size = this.cropModalSourceSize();
    el("crop-modal-src-size").textContent = size ? size.width + " × " + size.height : "—";
    this.updateCropModalOk();
    if (!frame || !frame.rgba || !frame.rgba.length) return;
    const { context, image } = paintFrame("crop-modal-canvas", frame);
    previewView.drawCropOverlay(context, frame.width, frame.height);
    const out = el("crop-modal-out-canvas");
    const rect = previewView.getActiveCropRect() || { x: 0, y: 0, width: frame.width, height: frame.height };
    out.width = rect.width;
    out.height = rect.height;
    out.getContext("2d").putImageData(image, -rect.x, -rect.y, rect.x, rect.y, rect.width, rect.height);
    editing.syncEditorTimeline("crop");
  }

  onModalCropInputsChange() {
    this.paintCropModal();
    previewView.paintPreview();
  }

  cropModalSize() {
    const size = this.cropModalSourceSize() || { width: 1, height: 1 };
    return { width: Math.max(1, size.width), height: Math.max(1, size.height) };
  }

  alignCropCenter() {
    const { width: W, height: H } = this.cropModalSize();
    const width = panelView.numberOrNull(el("modal-crop-w").value) || W;
    const height = panelView.numberOrNull(el("modal-crop-h").value) || H;
    this.writeCropModalFields(centredCropRect(W, H, width, height));
    this.onModalCropInputsChange();
  }

  applyCropAspect(rw, rh) {
    const { width: W, height: H } = this.cropModalSize();
    this.writeCropModalFields(cropRectForAspect(W, H, rw, rh));
    el("crop-aspect-keep").value = rw + ":" + rh;
    this.onModalCropInputsChange();
  }

  onCropAspectSelect() {
    const value = el("crop-aspect-keep").value;
    const match = /^(\d+):(\d+)$/.exec(value || "");
    if (match && Number(match[1]) > 0 && Number(match[2]) > 0) {
      this.applyCropAspect(Number(match[1]), Number(match[2]));
      return;
    }
    const { width: W, height: H } = this.cropModalSize();
    this.writeCropModalFields({ x: 0, y: 0, width: W, height: H });
    el("crop-aspect-keep").value = "keep";
    this.onModalCropInputsChange();
  }

  resetCropModal() {
    el("crop-aspect-keep").value = "keep";
    this.onCropAspectSelect();
  }

  async applyCropModal() {
    const jobId = this.state._cropModalJobId;
    const size = this.cropModalSourceSize();
    if (!jobId || !size) return;
    const rect = this.readCropModalRect();
    const whole = rect.x === 0 && rect.y === 0 && rect.width === size.width && rect.height === size.height;
    this.closeCropModal();
    await editing.applyJobOverride(jobId, { crop: whole ? null : rect });
  }

  closeCropModal() {
    previewView.stopPreviewPlayback();
    editing.hideOverlay("modal-crop");
    this.state._cropModalJobId = null;
    previewView.endCropDrag();
    previewView.paintPreview();
  }
}

export const cropView = new CropEditorView();
registerActions(cropView, ["alignCropCenter", "applyCropAspect", "applyCropModal", "closeCropModal", "onCropAspectSelect", "onModalCropInputsChange", "resetCropModal"]);
