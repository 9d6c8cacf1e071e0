// @quenzo/squeeze: squeeze's CSS, JavaScript and HTML minifiers for Node.js.
//
// This file checks the arguments and turns the options object into the C interface's terms;
// the addon (src/addon.c) does the rest. Option names are the squeeze command's long options in
// camelCase (keepEndTags is --keep-end-tags): each is turned into its dashed form mechanically
// and handed over as it is, so a setting that the library gains needs no change here, and a
// name or value the library does not take fails with the library's own message.
'use strict';

const path = require('node:path');

const native = require(path.join(__dirname, 'build', 'Release', 'squeeze.node'));

// "keepEndTags" -> "keep-end-tags"; a name written with dashes stays as it is.
const dashed = (name) => name.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`);

function optionValue(name, value) {
  switch (typeof value) {
    case 'boolean':
      return value ? '1' : '0';
    case 'number':
      return String(value);
    case 'string':
      return value;
    default:
      throw new TypeError(`option ${name} must be a boolean, a number or a string`);
  }
}

// [type, [name, value, ...], wantMap] from the options object.
function settings(options) {
  if (options === null || typeof options !== 'object') {
    throw new TypeError("options must be an object with a type: 'css', 'js', 'html' or a media type");
  }
  const { type, sourceMap, ...rest } = options;
  if (typeof type !== 'string') {
    throw new TypeError("options.type must name the language: 'css', 'js', 'html' or a media type");
  }
  const list = [];
  // No source map is the default: false asks for nothing, so nothing is passed.
  if (sourceMap !== undefined && sourceMap !== false) list.push('source-map', optionValue('sourceMap', sourceMap));
  for (const [name, value] of Object.entries(rest)) {
    if (value === undefined) continue;
    list.push(dashed(name), optionValue(name, value));
  }
  return [type, list, sourceMap !== undefined && sourceMap !== false];
}

function checkInput(input) {
  if (typeof input !== 'string' && !(input instanceof Uint8Array)) {
    throw new TypeError('input must be a string, a Buffer or a Uint8Array');
  }
}

function minify(input, options) {
  checkInput(input);
  const [type, list, wantMap] = settings(options);
  return native.minify(type, input, list, wantMap);
}

function minifyAsync(input, options) {
  try {
    checkInput(input);
    const [type, list, wantMap] = settings(options);
    return native.minifyAsync(type, input, list, wantMap);
  } catch (e) {
    return Promise.reject(e);
  }
}

module.exports = { minify, minifyAsync, version: native.version };
// The ES module entry point's default export, for CommonJS too: one set of types serves both.
module.exports.default = module.exports;
