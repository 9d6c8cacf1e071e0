/* A C99 program that uses an installed libsqueeze through <squeeze/squeeze.h> alone, as any
   other program would. tests/library_test.py builds it against a freshly installed tree and
   compares what it prints with what consumer.cc prints and with the expected lines. */
#include <pthread.h>
#include <squeeze/squeeze.h>
#include <stdio.h>
#include <string.h>

/* Prints one result: the output, or the first line of the error. */
static void show(const char *label, const char *type, const char *in, const squeeze_options *o) {
  squeeze_output out;
  if (squeeze_minify(type, in, strlen(in), o, &out) == 0) {
    printf("%s: %s\n", label, out.data);
  } else {
    printf("%s: error: %.*s\n", label, (int)strcspn(out.error, "\n"), out.error);
  }
  squeeze_output_free(&out);
}

enum { THREADS = 8, RUNS = 200 };

static squeeze_options *shared; /* keep-end-tags; read by every thread at once */

/* One thread's share: HTML with the shared options, CSS with none and a parse error, each
   checked against the output it must give. Returns the number of wrong results. */
static void *work(void *arg) {
  long t = (long)arg, wrong = 0;
  for (long i = 0; i < RUNS; i++) {
    char in[64], want[64];
    long n = t * RUNS + i + 1; /* not 0: "0px" would lose its unit */
    squeeze_output out;
    snprintf(in, sizeof in, "<ul>\n  <li>%ld</li>\n</ul>", n);
    snprintf(want, sizeof want, "<ul><li>%ld</li></ul>", n);
    if (squeeze_minify("html", in, strlen(in), shared, &out) != 0 || strcmp(out.data, want) != 0)
      wrong++;
    squeeze_output_free(&out);
    snprintf(in, sizeof in, "a { width : %ld.50px }", n);
    snprintf(want, sizeof want, "a{width:%ld.5px}", n);
    if (squeeze_minify("css", in, strlen(in), NULL, &out) != 0 || strcmp(out.data, want) != 0)
      wrong++;
    squeeze_output_free(&out);
    if (squeeze_minify("css", "a{b:c}}", 7, NULL, &out) == 0 || out.data != NULL) wrong++;
    squeeze_output_free(&out);
  }
  return (void *)wrong;
}

int main(void) {
  squeeze_options *keep, *bad;
  pthread_t threads[THREADS];
  long t, wrong = 0;

  printf("version: %s\n", squeeze_version());
  show("css", "css", "a { color : #ff0000 ; margin : 0px }", NULL);
  show("js", "text/javascript", "var  a = 1 ;\n// note\nvar b = 2;\n", NULL);
  show("html", "html", "<p> a  <b>b</b> </p>  ", NULL);

  keep = squeeze_options_new();
  printf("set keep-end-tags: %d\n", squeeze_options_set(keep, "keep-end-tags", "1"));
  show("option", "html", "<ul><li>a</li></ul>", keep);
  bad = squeeze_options_new();
  printf("set keep-everything: %s\n",
         squeeze_options_set(bad, "keep-everything", "1") != 0 ? "refused" : "accepted");
  show("bad option", "css", "a{}", bad);
  squeeze_options_free(bad);
  show("parse error", "css", "a{color:red}\n  b,c", NULL);

  shared = keep;
  for (t = 0; t < THREADS; t++) pthread_create(&threads[t], NULL, work, (void *)t);
  for (t = 0; t < THREADS; t++) {
    void *w;
    pthread_join(threads[t], &w);
    wrong += (long)w;
  }
  printf("threads: %d x %d, %ld wrong\n", THREADS, RUNS, wrong);
  squeeze_options_free(keep);
  return 0;
}
