// The package's checks of its arguments, shared by every method of index.js.
// Every argument is checked here before it reaches the module, whose integers are 32-bit:
// JavaScript would pass 2**32 + 5 as 5, and a misspelt option would silently be a default.
export function describe(value) {
  return typeof value === "string" ? JSON.stringify(value) : Array.isArray(value) ? "an array" : String(value);
}

export function optionsOf(method, options, known) {
  if (options === undefined) return {};
  if (options === null || typeof options !== "object" || Array.isArray(options))
    throw new TypeError(`${method}: options are an object of ${known.join(", ")}, not ${describe(options)}`);
  for (const name of Object.keys(options))
    if (!known.includes(name)) throw new TypeError(`${method}: unknown option '${name}' (it takes ${known.join(", ")})`);
  return options;
}

export function whole(what, value, min, max, words = "") {
  if (typeof value !== "number") throw new TypeError(`${words}${what} must be a number, not ${describe(value)}`);
  if (!Number.isInteger(value) || value < min || value > max)
    throw new RangeError(`${words}${what} must be a whole number from ${min} to ${max}, not ${value}`);
  return value;
}

export function flag(what, value) {
  if (typeof value !== "boolean") throw new TypeError(`${what} must be true or false, not ${describe(value)}`);
  return value;
}
