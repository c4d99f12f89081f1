// Body-style silhouettes of our own, in the outline style of the rest of the sprite: a 24-unit
// grid, stroked (width 2 from the symbol), round caps and joins, facing right, wheels of radius
// 2 (cars, vans, trucks, motorhomes) or 3 (motorcycles) standing on y = 19 or 20.
const wheel = (cx, cy, r) => `<circle cx="${cx}" cy="${cy}" r="${r}"/>`;
const car = (d) => wheel(7, 17, 2) + wheel(17, 17, 2) + `<path d="${d}"/>`;
const bike = (d) => wheel(5, 17, 3) + wheel(19, 17, 3) + `<path d="${d}"/>`;
const truck = (d) => wheel(6, 18, 2) + wheel(18, 18, 2) + `<path d="${d}"/>`;

export const BODY_STYLES = [
  // Estate: long flat roof that ends in an upright tailgate.
  ["station-wagon", car("M5 17H3v-6l1-5h11l4 5h1a2 2 0 0 1 2 2v4h-2M15 17H9M3 11h16M10 6v5")],
  // People carrier: one tall box from the bumper to the short bonnet.
  ["van", car("M5 17H3V6a1 1 0 0 1 1-1h11l5 6v5a1 1 0 0 1-1 1M15 17H9M3 11h17M10 5v6")],
  // Coupé: low fastback roof falling to the tail.
  ["coupe", car("M5 17H3v-4l4-1 3-4h4l4 4h2a1 1 0 0 1 1 1v4h-2M15 17H9M7 12h11")],
  // Convertible: open top, windscreen and folded hood.
  ["convertible", car("M5 17H3v-5h15l2 1a1 1 0 0 1 1 1v3h-2M15 17H9M12 12l2-4M4 12l1-2h3")],
  // Hatchback: short body, roof dropping steeply into the hatch.
  ["hatchback", car("M5 17H3v-5l3-6h8l4 5h2a1 1 0 0 1 1 1v5h-2M15 17H9M4 11h14M10 6v5")],
  // Pick-up: cab in front, open load bed behind.
  ["pickup", car("M5 17H2v-5h9V7h5l3 5h1a1 1 0 0 1 1 1v4h-2M15 17H9M11 12h8M2 12V10")],
  // Naked: upright bars, bare frame, round headlamp.
  ["naked", bike("M5 17l4-5h6l4 5M9 12l1-3h4l1 3M17 14l-1-6h2M14 9h-1")],
  // Sport: low clip-ons under a pointed fairing, tail raised.
  ["sport", bike("M5 17l3-5h6l5 5M3 11l5 1M14 12l3-4h3l1 4-2 1M11 12l1-2h3")],
  // Touring: tall screen, seat with backrest and a top case.
  ["touring", bike("M5 17l3-5h7l4 5M17 14l-1-5 2-3M8 12l1-3h4M3 9h4v3H3zM15 9l3 3")],
  // Adventure: long travel, high beak fender, luggage rack.
  ["adventure", bike("M5 17l3-7h8l3 7M8 10l1-3h5l2 3M16 10l3-4 2 3M3 7h4")],
  // Chopper: forks raked far forward, low seat, high bars.
  ["chopper", bike("M5 17l3-4h6l5 4M19 17l-5-11M13 5h3M8 13l-2-3M10 13l1-2h3")],
  // Panel-van camper: high roof van with a side window.
  ["kastenwagen", car("M5 17H3V7a2 2 0 0 1 2-2h10l4 5 2 1v5a1 1 0 0 1-1 1M15 17H9M6 8h4v3H6zM15 5v6h6")],
  // Semi-integrated: living box grown over the cab roof in a slope.
  ["teilintegriert", car("M5 17H2V5h13l3 3 3 3v5a1 1 0 0 1-1 1M15 17H9M15 11h6M5 8h4v3H5zM15 5v6")],
  // Fully integrated: one box, windscreen built into its front.
  ["vollintegriert", car("M5 17H2V5a1 1 0 0 1 1-1h15a1 1 0 0 1 1 .7L21 10v6a1 1 0 0 1-1 1M15 17H9M18 10h3M5 7h4v3H5zM13 7h3v3h-3z")],
  // Over-cab camper: the sleeping alcove juts out above the driver's cab.
  ["alkoven", car("M5 17H2V4h18a1 1 0 0 1 1 1v2a1 1 0 0 1-1 1h-5M15 8l3 4h2a1 1 0 0 1 1 1v3a1 1 0 0 1-1 1M15 17H9M15 8v4h3M5 7h4v3H5z")],
  // Trailer: single-axle box on a drawbar.
  ["trailer", wheel(10, 18, 2) + `<path d="M8 16H3V7a1 1 0 0 1 1-1h11a1 1 0 0 1 1 1v9h-4M16 14h6M3 11h13"/>`],
  // Box truck: closed box behind the cab.
  ["box", truck("M4 18H2V6a1 1 0 0 1 1-1h10v13M8 18h8M13 9h4l4 5v3a1 1 0 0 1-1 1M13 14h8")],
  // Flatbed: open platform with stakes.
  ["flatbed", truck("M4 18H2v-5h11v5M8 18h8M13 9h4l4 5v3a1 1 0 0 1-1 1M13 14h8M2 13V10M7 13v-2")],
  // Tipper: raised dump body hinged at the rear.
  ["tipper", truck("M4 18H2v-3h11v3M8 18h8M13 9h4l4 5v3a1 1 0 0 1-1 1M13 14h8M2 15l1-8 9 2-1 6")],
  // Curtainsider: box whose soft side is held by vertical straps.
  ["curtainsider", truck("M4 18H2V5h11v13M8 18h8M13 9h4l4 5v3a1 1 0 0 1-1 1M13 14h8M5.5 5v9M9.5 5v9M2 14h11")],
  // Refrigerated: insulated box with the cooling unit on its front wall.
  ["refrigerated", truck("M4 18H2V6a1 1 0 0 1 1-1h10v13M8 18h8M13 9h4l4 5v3a1 1 0 0 1-1 1M13 14h8M7.5 8v5M5.5 9.5l4 2M9.5 9.5l-4 2")],
];
