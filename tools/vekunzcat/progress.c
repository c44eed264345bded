/* progress.c - vekunzcat's progress line on standard error, shown once a file has taken PROGRESS_DELAY. */
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "vekunzcat.h"

#define PROGRESS_DELAY 1.0    /* seconds a file takes before its progress line shows */
#define PROGRESS_INTERVAL 0.2 /* seconds between two progress lines */
#define BAR_WIDTH 20

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* A byte count in binary units, like "6760 B" or "1.5 MiB". */
static void human(char *out_text, size_t outlen, double n) {
  static const char *const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  unsigned u = 0;
  while (n >= 1024 && u + 1 < sizeof units / sizeof units[0]) {
    n /= 1024;
    u++;
  }
  if (u == 0)
    snprintf(out_text, outlen, "%.0f %s", n, units[u]);
  else
    snprintf(out_text, outlen, "%.1f %s", n, units[u]);
}

/* The columns of the terminal on standard error; 0 when unknown. */
static size_t columns(void) {
  struct winsize ws;
  return ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
}

static void progress_show(struct progress *p, uint64_t done, double t) {
  enum { VARIANTS = 4, ROOM = 500 };
  char size[32], rate[32], figures[VARIANTS][128], line[4 * ROOM + 128];
  double elapsed = t - p->start;
  human(size, sizeof size, (double)done);
  human(rate, sizeof rate, elapsed > 0 ? (double)done / elapsed : 0);
  /* The figures, from all of them to the fewest: a narrow terminal drops the bar, then the rate. */
  if (p->total != 0 && done <= p->total) {
    unsigned pct = (unsigned)(done * 100 / p->total);
    unsigned fill = (unsigned)(done * BAR_WIDTH / p->total);
    char bar[BAR_WIDTH + 1];
    memset(bar, '#', fill);
    memset(bar + fill, '.', BAR_WIDTH - fill);
    bar[BAR_WIDTH] = '\0';
    snprintf(figures[0], sizeof figures[0], ": %s, %s/s, %3u%% [%s]", size, rate, pct, bar);
    snprintf(figures[1], sizeof figures[1], ": %s, %s/s, %3u%%", size, rate, pct);
    snprintf(figures[2], sizeof figures[2], ": %s, %3u%%", size, pct);
  } else {
    snprintf(figures[0], sizeof figures[0], ": %s, %s/s", size, rate);
    snprintf(figures[1], sizeof figures[1], ": %s", size);
    snprintf(figures[2], sizeof figures[2], ": %s", size);
  }
  snprintf(figures[3], sizeof figures[3], ": %s", size);
  /* A line as wide as the terminal would wrap, and the next one could not overwrite it: the name gives way first,
     keeping its end, then the figures. */
  size_t cols = columns(), room = ROOM, ncols = name_columns(p->name);
  if (cols > 1 && cols - 1 < room)
    room = cols - 1;
  int i;
  for (i = 0; i < VARIANTS; i++) {
    size_t fcols = strlen(figures[i]);
    if (ncols + fcols <= room) {
      snprintf(line, sizeof line, "%s%s", p->name, figures[i]);
      break;
    }
    if (fcols + 4 <= room) {
      snprintf(line, sizeof line, "...%s%s", name_tail(p->name, room - fcols - 3), figures[i]);
      break;
    }
  }
  if (i == VARIANTS)
    snprintf(line, sizeof line, "%.*s", (int)room, figures[VARIANTS - 1]);
  size_t shown = name_columns(line);
  fprintf(stderr, "\r%s%*s", line, shown < p->width ? (int)(p->width - shown) : 0, "");
  p->width = shown;
  p->last = t;
}

void progress_begin(struct progress *p) {
  p->start = now();
  p->last = p->start;
}

void progress_update(struct progress *p, uint64_t done) {
  /* The clock is read every 64 KiB, so that reads of a byte cost no more with the line than without. */
  if (!p->on || done - p->checked < 65536)
    return;
  p->checked = done;
  double t = now();
  if (t - p->start >= PROGRESS_DELAY && (p->width == 0 || t - p->last >= PROGRESS_INTERVAL))
    progress_show(p, done, t);
}

void progress_clear(struct progress *p) {
  if (p->on && p->width != 0)
    fprintf(stderr, "\r%*s\r", (int)p->width, "");
  p->width = 0;
}
