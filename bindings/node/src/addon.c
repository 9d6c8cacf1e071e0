/* The Node-API addon of @quenzo/squeeze: libsqueeze's C interface (squeeze/squeeze.h) as two
 * functions for index.cjs, which checks the arguments and turns the options object into the
 * flat list of C option names and values that these functions take:
 *
 *   minify(type, input, options, wantMap)       -> { code, map? }, or throws
 *   minifyAsync(type, input, options, wantMap)  -> Promise of the same
 *
 * type is a string, input a string or a Uint8Array (a Buffer), options an array of strings
 * [name, value, name, value, ...] in the C interface's terms ("css-precision", "2").
 *
 * Only the C Node-API (node_api.h) is used, so one build loads into every Node.js version that
 * has Node-API version 8, and the module registers itself per context (NAPI_MODULE_INIT), so
 * worker threads may load it too. It keeps no state of its own.
 *
 * Copies. A Uint8Array is handed to squeeze_minify where it lies, without a copy: for the
 * synchronous call nothing can run JavaScript meanwhile, and for the asynchronous one a
 * reference keeps the array alive until the work is done (the caller must not change the bytes
 * meanwhile, as with fs.write). A string has to be encoded as UTF-8 once. A Buffer result is
 * the library's own allocation, handed to Node.js with a finalizer that frees it; a string
 * result is decoded by the engine from the library's bytes.
 *
 * Errors. A failure of squeeze_minify becomes an Error with the library's message; a parse error
 * ("parse error:LINE:COLUMN: ...") carries line and column as numbers besides. */
#include <node_api.h>
#include <squeeze/squeeze.h>

#include <stdbool.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* Returns NULL from the calling function, with a JavaScript exception pending, when a Node-API
 * call fails; Node-API leaves an exception pending itself in most failures, and where it does
 * not, this throws one with its message. */
#define CHECK(env, call)                              \
  do {                                                \
    if (!check((env), (call))) return NULL;           \
  } while (0)

static int check(napi_env env, napi_status status) {
  if (status == napi_ok) return 1;
  bool pending = false;
  napi_is_exception_pending(env, &pending);
  if (!pending) {
    const napi_extended_error_info* info = NULL;
    napi_get_last_error_info(env, &info);
    const char* why = info && info->error_message ? info->error_message : "Node-API call failed";
    napi_throw_error(env, NULL, why);
  }
  return 0;
}

/* ---- Arguments ------------------------------------------------------------------------------ */

/* A JavaScript string as a malloc'd UTF-8 copy with a NUL after it. A string that holds a NUL
 * of its own is refused (type and option values only: the C interface reads them as C
 * strings, and the NUL would cut them short without a word). */
static char* cstring(napi_env env, napi_value v, const char* what) {
  size_t size = 0;
  if (!check(env, napi_get_value_string_utf8(env, v, NULL, 0, &size))) return NULL;
  char* s = malloc(size + 1);
  if (s == NULL) {
    napi_throw_error(env, NULL, "out of memory");
    return NULL;
  }
  if (!check(env, napi_get_value_string_utf8(env, v, s, size + 1, &size))) {
    free(s);
    return NULL;
  }
  if (strlen(s) != size) {
    free(s);
    napi_throw_type_error(env, NULL, what);
    return NULL;
  }
  return s;
}

/* The input's bytes. For a Uint8Array they are its own (*owned stays NULL); a string is encoded
 * into *owned, which the caller frees. */
static int input_bytes(napi_env env, napi_value v, const char** data, size_t* size, char** owned,
                       int* is_bytes) {
  *owned = NULL;
  napi_valuetype t;
  if (!check(env, napi_typeof(env, v, &t))) return 0;
  if (t == napi_string) {
    *is_bytes = 0;
    size_t n = 0;
    if (!check(env, napi_get_value_string_utf8(env, v, NULL, 0, &n))) return 0;
    *owned = malloc(n + 1);
    if (*owned == NULL) {
      napi_throw_error(env, NULL, "out of memory");
      return 0;
    }
    if (!check(env, napi_get_value_string_utf8(env, v, *owned, n + 1, &n))) {
      free(*owned);
      *owned = NULL;
      return 0;
    }
    *data = *owned;
    *size = n;
    return 1;
  }
  bool typed = false;
  if (!check(env, napi_is_typedarray(env, v, &typed))) return 0;
  napi_typedarray_type kind = napi_int8_array;
  void* bytes = NULL;
  size_t length = 0;
  if (typed) {
    if (!check(env, napi_get_typedarray_info(env, v, &kind, &length, &bytes, NULL, NULL))) {
      return 0;
    }
  }
  if (!typed || kind != napi_uint8_array) {
    napi_throw_type_error(env, NULL, "input must be a string, a Buffer or a Uint8Array");
    return 0;
  }
  *is_bytes = 1;
  *data = bytes;
  *size = length;
  return 1;
}

/* Options from [name, value, ...]: NULL when the list is empty (the library's defaults). A
 * refused name or value is not reported here: it spoils the options, and squeeze_minify then
 * fails with the library's message. Returns 0 with an exception pending on failure. */
static int read_options(napi_env env, napi_value list, squeeze_options** out) {
  *out = NULL;
  uint32_t n = 0;
  if (!check(env, napi_get_array_length(env, list, &n))) return 0;
  if (n == 0) return 1;
  squeeze_options* options = squeeze_options_new();
  if (options == NULL) {
    napi_throw_error(env, NULL, "out of memory");
    return 0;
  }
  for (uint32_t i = 0; i + 1 < n; i += 2) {
    napi_value name_v, value_v;
    if (!check(env, napi_get_element(env, list, i, &name_v)) ||
        !check(env, napi_get_element(env, list, i + 1, &value_v))) {
      squeeze_options_free(options);
      return 0;
    }
    char* name = cstring(env, name_v, "an option name must not contain a NUL character");
    char* value = name ? cstring(env, value_v, "an option value must not contain a NUL character")
                       : NULL;
    if (value == NULL) {
      free(name);
      squeeze_options_free(options);
      return 0;
    }
    squeeze_options_set(options, name, value);
    free(name);
    free(value);
  }
  *out = options;
  return 1;
}

/* ---- Results -------------------------------------------------------------------------------- */

static void free_bytes(napi_env env, void* data, void* hint) {
  (void)env;
  (void)hint;
  free(data);
}

/* Reads "parse error:LINE:COLUMN:" at the start of message into line and column. */
static int parse_position(const char* message, uint32_t* line, uint32_t* column) {
  static const char prefix[] = "parse error:";
  if (strncmp(message, prefix, sizeof prefix - 1) != 0) return 0;
  const char* p = message + sizeof prefix - 1;
  uint32_t v[2] = {0, 0};
  for (int i = 0; i < 2; i++) {
    if (*p < '0' || *p > '9') return 0;
    while (*p >= '0' && *p <= '9') {
      if (v[i] > (UINT32_MAX - 9) / 10) return 0;
      v[i] = v[i] * 10 + (uint32_t)(*p++ - '0');
    }
    if (*p++ != ':') return 0;
  }
  *line = v[0];
  *column = v[1];
  return 1;
}

/* The Error for a failed squeeze_minify (message NULL: the library could not even allocate its
 * message). */
static napi_value make_error(napi_env env, const char* message) {
  if (message == NULL) message = "out of memory";
  napi_value text, error;
  CHECK(env, napi_create_string_utf8(env, message, NAPI_AUTO_LENGTH, &text));
  CHECK(env, napi_create_error(env, NULL, text, &error));
  uint32_t line, column;
  if (parse_position(message, &line, &column)) {
    napi_value l, c;
    CHECK(env, napi_create_uint32(env, line, &l));
    CHECK(env, napi_create_uint32(env, column, &c));
    CHECK(env, napi_set_named_property(env, error, "line", l));
    CHECK(env, napi_set_named_property(env, error, "column", c));
  }
  return error;
}

/* { code, map? } from a successful squeeze_minify. For a Buffer result the bytes change owner:
 * out->data is set to NULL once the Buffer holds them, and the Buffer's finalizer frees them. */
static napi_value make_result(napi_env env, squeeze_output* out, int as_bytes, int want_map) {
  napi_value result, code;
  CHECK(env, napi_create_object(env, &result));
  if (!as_bytes) {
    CHECK(env, napi_create_string_utf8(env, out->data, out->size, &code));
  } else if (out->size == 0) {
    CHECK(env, napi_create_buffer(env, 0, NULL, &code));
  } else {
    napi_status s = napi_create_external_buffer(env, out->size, out->data, free_bytes, NULL, &code);
    if (s == napi_ok) {
      out->data = NULL;
    } else if (s == napi_no_external_buffers_allowed) {
      /* Runtimes that keep every buffer inside their own memory: one copy. */
      CHECK(env, napi_create_buffer_copy(env, out->size, out->data, NULL, &code));
    } else {
      CHECK(env, s);
    }
  }
  CHECK(env, napi_set_named_property(env, result, "code", code));
  if (want_map && out->map != NULL) {
    napi_value map;
    CHECK(env, napi_create_string_utf8(env, out->map, out->map_size, &map));
    CHECK(env, napi_set_named_property(env, result, "map", map));
  }
  return result;
}

/* ---- The calls ------------------------------------------------------------------------------- */

/* Everything one call needs, read from its arguments on the JavaScript thread. */
typedef struct {
  char* type;
  const char* input;
  size_t size;
  char* owned_input;       /* the UTF-8 copy of a string input, else NULL */
  int as_bytes;            /* the input was a Uint8Array: the result is a Buffer */
  int want_map;
  squeeze_options* options;
  napi_ref input_ref;      /* asynchronous calls: keeps a Uint8Array input alive */
  napi_async_work work;
  napi_deferred deferred;
  squeeze_output out;
} call;

static void call_free(napi_env env, call* c) {
  free(c->type);
  free(c->owned_input);
  squeeze_options_free(c->options);
  squeeze_output_free(&c->out);
  if (c->input_ref != NULL) napi_delete_reference(env, c->input_ref);
  if (c->work != NULL) napi_delete_async_work(env, c->work);
  free(c);
}

/* A call from (type, input, options, wantMap), or NULL with an exception pending. keep_input:
 * the call outlives this turn of JavaScript, so a Uint8Array input, read in place, must be
 * kept alive with a reference. */
static call* call_new(napi_env env, napi_callback_info info, int keep_input) {
  size_t argc = 4;
  napi_value argv[4];
  CHECK(env, napi_get_cb_info(env, info, &argc, argv, NULL, NULL));
  if (argc < 4) {
    napi_throw_type_error(env, NULL, "expected (type, input, options, wantMap)");
    return NULL;
  }
  call* c = calloc(1, sizeof *c);
  if (c == NULL) {
    napi_throw_error(env, NULL, "out of memory");
    return NULL;
  }
  bool want_map = false;
  c->type = cstring(env, argv[0], "type must not contain a NUL character");
  if (c->type == NULL ||
      !input_bytes(env, argv[1], &c->input, &c->size, &c->owned_input, &c->as_bytes) ||
      !read_options(env, argv[2], &c->options) ||
      !check(env, napi_get_value_bool(env, argv[3], &want_map))) {
    call_free(env, c);
    return NULL;
  }
  c->want_map = want_map;
  if (keep_input && c->as_bytes && !check(env, napi_create_reference(env, argv[1], 1, &c->input_ref))) {
    call_free(env, c);
    return NULL;
  }
  return c;
}

static napi_value minify_sync(napi_env env, napi_callback_info info) {
  call* c = call_new(env, info, 0);
  if (c == NULL) return NULL;
  napi_value result = NULL;
  if (squeeze_minify(c->type, c->input, c->size, c->options, &c->out) == 0) {
    result = make_result(env, &c->out, c->as_bytes, c->want_map);
  } else {
    napi_value error = make_error(env, c->out.error);
    if (error != NULL) napi_throw(env, error);
  }
  call_free(env, c);
  return result;
}

/* On a thread of libuv's pool: only the library runs here, no Node-API call. */
static void work_execute(napi_env env, void* data) {
  (void)env;
  call* c = data;
  squeeze_minify(c->type, c->input, c->size, c->options, &c->out);
}

/* Back on the JavaScript thread. */
static void work_complete(napi_env env, napi_status status, void* data) {
  call* c = data;
  napi_value value = NULL;
  int ok = 0;
  if (status != napi_ok) {
    napi_value text;
    if (napi_create_string_utf8(env, "the minification was cancelled", NAPI_AUTO_LENGTH, &text) ==
        napi_ok) {
      napi_create_error(env, NULL, text, &value);
    }
  } else if (c->out.data != NULL) {
    value = make_result(env, &c->out, c->as_bytes, c->want_map);
    ok = value != NULL;
  } else {
    value = make_error(env, c->out.error);
  }
  if (value == NULL) {
    /* Building the result or the error failed and left an exception pending: reject with it. */
    napi_get_and_clear_last_exception(env, &value);
    ok = 0;
  }
  if (ok) {
    napi_resolve_deferred(env, c->deferred, value);
  } else {
    napi_reject_deferred(env, c->deferred, value);
  }
  call_free(env, c);
}

static napi_value minify_async(napi_env env, napi_callback_info info) {
  call* c = call_new(env, info, 1);
  if (c == NULL) return NULL;
  napi_value promise, name;
  if (!check(env, napi_create_promise(env, &c->deferred, &promise)) ||
      !check(env, napi_create_string_utf8(env, "squeeze.minifyAsync", NAPI_AUTO_LENGTH, &name)) ||
      !check(env, napi_create_async_work(env, NULL, name, work_execute, work_complete, c,
                                         &c->work))) {
    /* A promise made already is never settled; nobody holds it, as this call throws. */
    call_free(env, c);
    return NULL;
  }
  if (!check(env, napi_queue_async_work(env, c->work))) {
    call_free(env, c);
    return NULL;
  }
  return promise;
}

NAPI_MODULE_INIT() {
  napi_value version;
  napi_property_descriptor props[] = {
      {"minify", NULL, minify_sync, NULL, NULL, NULL, napi_enumerable, NULL},
      {"minifyAsync", NULL, minify_async, NULL, NULL, NULL, napi_enumerable, NULL},
      {"version", NULL, NULL, NULL, NULL, NULL, napi_enumerable, NULL},
  };
  CHECK(env, napi_create_string_utf8(env, squeeze_version(), NAPI_AUTO_LENGTH, &version));
  props[2].value = version;
  CHECK(env, napi_define_properties(env, exports, sizeof props / sizeof props[0], props));
  return exports;
}
