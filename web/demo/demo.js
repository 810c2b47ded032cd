// The page: decodes the chosen picture with the browser, hands its pixels to the worker and
// draws what comes back. The page's own thread only draws.
const worker = new Worker(new URL("./worker.js", import.meta.url), { type: "module" });
const $ = (id) => document.getElementById(id);
let picture = null;  // {image: ImageData, bitmap}
let result = null;

function draw() {
  if (!picture || !result) return;
  const { width, height } = result;
  for (const id of ["photo", "map", "overlay"]) Object.assign($(id), { width, height });
  const photo = $("photo").getContext("2d");
  photo.drawImage(picture.bitmap, 0, 0);
  const { crop, focus } = result;
  photo.lineWidth = Math.max(2, width / 300);
  photo.strokeStyle = "#ff3";
  photo.strokeRect(crop.x, crop.y, crop.width, crop.height);
  photo.fillStyle = "#f30";
  photo.beginPath();
  photo.arc(focus.x, focus.y, Math.max(4, width / 120), 0, 2 * Math.PI);
  photo.fill();
  const gray = new Uint8ClampedArray(4 * width * height);
  for (let i = 0; i < width * height; ++i) gray.set([result.gray[i], result.gray[i], result.gray[i], 255], 4 * i);
  $("map").getContext("2d").putImageData(new ImageData(gray, width, height), 0, 0);
  const overlay = $("overlay").getContext("2d");
  overlay.drawImage(picture.bitmap, 0, 0);
  overlay.globalAlpha = $("blend").value / 100;
  const layer = new OffscreenCanvas(width, height);
  layer.getContext("2d").putImageData(new ImageData(new Uint8ClampedArray(result.overlay), width, height), 0, 0);
  overlay.drawImage(layer, 0, 0);
  overlay.globalAlpha = 1;
}

function say(text, error = false) {
  $("status").textContent = text;
  $("status").classList.toggle("error", error);
}

// Answers to an earlier picture than the one shown are dropped.
let asked = 0;

function compute() {
  if (!picture) return;
  say("Computing…");
  const aspect = $("aspect").value;  // "16:9", read by the library's grammar
  const { data, width, height } = picture.image;
  worker.postMessage({ id: ++asked, image: { data: new Uint8ClampedArray(data), width, height }, aspect });
}

worker.onmessage = ({ data }) => {
  if (data.id !== asked) return;
  if (data.error) {
    say("Could not compute it: " + data.error, true);
    return;
  }
  result = data;
  say(`${data.width} × ${data.height}: ${data.ms.toFixed(0)} ms`);
  // For the tests that drive the page: what it decided, and that it is done.
  document.body.dataset.crop = JSON.stringify(data.crop);
  document.body.dataset.done = String(Date.now());
  draw();
};

async function open(file) {
  let bitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    // What was drawn belongs to another file: cleared, so that it is not taken for this one's.
    ++asked;
    picture = result = null;
    for (const id of ["photo", "map", "overlay"]) Object.assign($(id), { width: 0, height: 0 });
    say(`"${file.name}" could not be read as a picture: this browser cannot decode it. ` +
        "Choose a photo in a format it shows, such as JPEG, PNG or WebP.", true);
    return;
  }
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const context = canvas.getContext("2d");
  context.drawImage(bitmap, 0, 0);
  picture = { bitmap, image: context.getImageData(0, 0, bitmap.width, bitmap.height) };
  compute();
}

$("file").addEventListener("change", () => $("file").files[0] && open($("file").files[0]));
$("aspect").addEventListener("change", compute);
$("blend").addEventListener("input", draw);
const drop = $("drop");
drop.addEventListener("dragover", (e) => { e.preventDefault(); drop.classList.add("over"); });
drop.addEventListener("dragleave", () => drop.classList.remove("over"));
drop.addEventListener("drop", (e) => {
  e.preventDefault();
  drop.classList.remove("over");
  if (e.dataTransfer.files[0]) open(e.dataTransfer.files[0]);
});
