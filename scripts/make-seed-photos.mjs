// Draws the pictures of the sample fleet: each vehicle's body-style silhouette from the icon
// sprite (scripts/icons/body-styles.mjs), filled in the vehicle's paint colour on a plain studio
// backdrop, rendered by libvips to a thumbnail and a full-size JPEG in seed_assets/.
// Run: node scripts/make-seed-photos.mjs   (needs the `vips` command of libvips-tools)
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { BODY_STYLES } from "./icons/body-styles.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const out = join(root, "seed_assets");

const wheel = (cx, cy, r) => `<circle cx="${cx}" cy="${cy}" r="${r}"/>`;
const shapes = Object.fromEntries(BODY_STYLES);
// The sprite has no saloon; this one is drawn the same way: boot, roof, bonnet, on two wheels.
shapes.sedan =
  wheel(7, 17, 2) + wheel(17, 17, 2) + `<path d="M5 17H3v-5l1-1h3l2-4h5l4 4h2a1 1 0 0 1 1 1v5h-2M15 17H9M4 11h15M11.5 7v4"/>`;

// Where the glass is: the part of the body above the belt line (a rectangle on the grid) and
// any window drawn as a closed rectangle. Open tops have none.
const GLASS = {
  "station-wagon": [[0, 0, 24, 11]],
  sedan: [[0, 0, 24, 11]],
  coupe: [[0, 0, 24, 12]],
  kastenwagen: [[15, 0, 9, 11], [6, 8, 4, 3]],
};

// id, body style, paint, darker shade for the lines, glass, backdrop top and bottom.
const FLEET = [
  ["pug", "convertible", "#c8312b", "#6d1512", "", "#eef1f4", "#d9dee4"],
  ["saab", "coupe", "#1e1f23", "#8b9099", "#5f6e80", "#f1efe9", "#dcd8cf"],
  ["e30", "convertible", "#262a38", "#8d94a8", "", "#eef0f3", "#d6dae1"],
  ["9000", "sedan", "#b51f23", "#5e0d10", "#34404f", "#f0eeea", "#dbd6ce"],
  ["9-5", "station-wagon", "#b9bdc3", "#4d5259", "#27303b", "#3b4350", "#262c35"],
  ["e61", "station-wagon", "#5a6068", "#1f2226", "#2c3540", "#eceef0", "#d3d7dc"],
  ["merct1", "kastenwagen", "#80848a", "#1c1d20", "#2f3946", "#e9ece6", "#cfd5cb"],
  ["alpina", "station-wagon", "#f2f2ee", "#3f464f", "#2a3340", "#2f5d7c", "#1d3d54"],
  ["530d", "station-wagon", "#22252a", "#8a9099", "#5b6a7c", "#eef0f2", "#d5d9de"],
];

// The silhouette on a 24-unit grid: wheels are the circles, the body is everything else.
function picture(style, paint, line, glass, top, bottom) {
  const symbol = shapes[style];
  if (!symbol) throw new Error(`no body style ${style}`);
  const circles = [...symbol.matchAll(/<circle[^>]*\/>/g)].map((m) => m[0]);
  const paths = [...symbol.matchAll(/<path d="([^"]*)"\/>/g)].map((m) => m[1]);
  // The first subpath of a body outline runs from wheel to wheel; filled, it closes under the car.
  const outline = paths.map((d) => d.split("M").filter(Boolean)[0]).map((d) => `M${d}`);
  const hubs = circles.map((c) => c.replace(/r="[^"]*"/, 'r="0.8"'));
  const panes = glass ? GLASS[style] ?? [] : [];
  const rect = ([x, y, w, h]) => `<rect x="${x}" y="${y}" width="${w}" height="${h}"/>`;
  const body = outline.map((d) => `<path d="${d}"/>`).join("");
  return `<svg xmlns="http://www.w3.org/2000/svg" width="1440" height="960" viewBox="0 0 24 16">
  <defs>
    <linearGradient id="bg" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="${top}"/><stop offset="1" stop-color="${bottom}"/>
    </linearGradient>
    <radialGradient id="shade" cx="0.5" cy="0.5" r="0.5">
      <stop offset="0" stop-color="#000" stop-opacity="0.35"/><stop offset="1" stop-color="#000" stop-opacity="0"/>
    </radialGradient>
    <clipPath id="glass">${panes.map(rect).join("")}</clipPath>
  </defs>
  <rect width="24" height="16" fill="url(#bg)"/>
  <rect y="11.6" width="24" height="4.4" fill="#000" fill-opacity="0.06"/>
  <ellipse cx="12" cy="12.05" rx="9.5" ry="0.7" fill="url(#shade)"/>
  <g transform="translate(2.4 -3.2) scale(0.8)" stroke-linecap="round" stroke-linejoin="round">
    <g fill="${paint}">${body}</g>
    <g fill="${glass || "none"}" clip-path="url(#glass)">${body}</g>
    <g fill="none" stroke="${line}" stroke-width="0.45">${body}</g>
    <g fill="none" stroke="${line}" stroke-width="0.35">${paths.map((d) => `<path d="${d}"/>`).join("")}</g>
    <g fill="#232427" stroke="#111" stroke-width="0.3">${circles.join("")}</g>
    <g fill="#c9ccd1">${hubs.join("")}</g>
  </g>
</svg>
`;
}

const work = mkdtempSync(join(tmpdir(), "seed-photos-"));
try {
  for (const [id, style, paint, line, glass, top, bottom] of FLEET) {
    const svg = join(work, `${id}.svg`);
    writeFileSync(svg, picture(style, paint, line, glass, top, bottom));
    const full = join(out, `${id}-full.jpg`);
    const thumb = join(out, `${id}-thumb.jpg`);
    execFileSync("vips", ["copy", svg, `${full}[Q=85,strip]`]);
    execFileSync("vips", ["thumbnail", full, `${thumb}[Q=82,strip]`, "480"]);
    console.log(`${id}: ${full}, ${thumb}`);
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
