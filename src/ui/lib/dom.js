// Shared DOM helpers: elements built with text only (never markup), icons, lists and error lines.
import { i18n } from "../i18n.js";

// Small SVG icons of the cards (24 × 24 strokes).
export const ICONS = Object.freeze({
  bin: "M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13M10 11v6M14 11v6",
  camera: "M3 7h12v10H3zM15 10l6-3v10l-6-3",
  picture: "M3 5h18v14H3zM3 16l5-5 4 4 3-3 6 6M15 9h.01",
  scissors: "M6 6m-2.5 0a2.5 2.5 0 1 0 5 0a2.5 2.5 0 1 0-5 0M6 18m-2.5 0a2.5 2.5 0 1 0 5 0a2.5 2.5 0 1 0-5 0M8 8l12 10M8 16L20 6",
  crop: "M6 2v16h16M2 6h16v16",
  gear: "M12 9a3 3 0 1 0 0 6a3 3 0 1 0 0-6M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1",
  edit: "M4 20h4L19 9l-4-4L4 16zM14 6l4 4",
  folder: "M3 6h6l2 2h10v11H3z",
  film: "M4 4h16v16H4zM8 4v16M16 4v16M4 8h4M4 12h4M4 16h4M16 8h4M16 12h4M16 16h4",
  disk: "M5 3h11l3 3v15H5zM8 3v5h7V3M8 14h8v7H8z",
  size: "M4 9V4h5M20 9V4h-5M4 15v5h5M20 15v5h-5",
  clock: "M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18M12 7v5l3 3",
  note: "M9 18V5l11-2v13M9 18a3 3 0 1 1-6 0a3 3 0 1 1 6 0M20 16a3 3 0 1 1-6 0a3 3 0 1 1 6 0",
});

// The element with this id.
export function el(id) {
  return document.getElementById(id);
}

// Draws an RGBA preview frame ({ width, height, rgba }) into the canvas with this id, sized to the frame;
// gives the canvas's context and the frame's image data.
export function paintFrame(canvasId, frame) {
  const canvas = el(canvasId);
  canvas.width = frame.width;
  canvas.height = frame.height;
  const context = canvas.getContext("2d");
  const image = context.createImageData(frame.width, frame.height);
  image.data.set(frame.rgba);
  context.putImageData(image, 0, 0);
  return { context, image };
}

export function syncTierGroup(groupId, tier) {
  const group = document.getElementById(groupId);
  if (!group) return;
  for (const element of group.querySelectorAll(".quality-tier")) {
    element.classList.toggle("is-active", element.dataset.tier === tier);
  }
}

// Replaces the options, keeping the selected value when it is still offered (else the first option).
export function fillSelect(select, options) {
  if (!select) return;
  const kept = select.value;
  select.textContent = "";
  for (const option of options) {
    const element = document.createElement("option");
    element.value = option.value;
    element.textContent = option.text;
    element.disabled = !!option.disabled;
    select.appendChild(element);
  }
  const keep = options.some((option) => option.value === kept && !option.disabled);
  select.value = keep ? kept : options[0].value;
}

// An element with classes, attributes, a text (inserted as text) and children.
export function h(tag, options = {}, children = []) {
  const element = document.createElement(tag);
  const classes = [].concat(options.class || []).filter(Boolean);
  if (classes.length) element.className = classes.join(" ");
  if (options.id) element.id = options.id;
  for (const [name, value] of Object.entries(options.attrs || {})) element.setAttribute(name, String(value));
  if (options.text !== undefined) element.textContent = String(options.text);
  for (const child of children) element.appendChild(child);
  return element;
}

// A button that keeps its click from reaching the card around it.
export function button(classes, attrs, children, action) {
  const element = h("button", { class: classes, attrs: Object.assign({ type: "button" }, attrs) }, children);
  element.addEventListener("click", (event) => {
    event.stopPropagation();
    const result = action();
    if (result && typeof result.catch === "function") result.catch((error) => console.warn("action failed:", error));
  });
  element.addEventListener("dblclick", (event) => event.stopPropagation());
  return element;
}

export function icon(name) {
  const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("class", "icon icon-" + name);
  svg.setAttribute("aria-hidden", "true");
  const path = document.createElementNS("http://www.w3.org/2000/svg", "path");
  path.setAttribute("d", ICONS[name]);
  svg.appendChild(path);
  return svg;
}

export function metaGrid(items) {
  return h(
    "div",
    { class: "job-meta-grid" },
    items.map(([iconName, text]) => h("span", { class: "job-meta-item" }, [icon(iconName), h("span", { text })])),
  );
}

// The category and advice of a job's error in `summary`, the native message as the line's tooltip.
export function fillErrorLine(line, summary, hint, errorText) {
  const code = (hint && hint.code) || "unknown";
  let title = i18n.t("error." + code);
  if (title === "error." + code) title = i18n.t("error.unknown");
  let tip = i18n.t("error." + code + ".tip");
  if (tip === "error." + code + ".tip") tip = (hint && hint.suggestion) || "";
  summary.textContent = "";
  summary.appendChild(h("span", { class: "job-card-error-title", text: title }));
  if (tip) summary.appendChild(h("span", { class: "job-card-error-tip", text: tip }));
  line.title = (hint && hint.message) || errorText || "";
}
