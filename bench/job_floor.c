/* The floor of the whole conversion's file work on this disk, for a job that keeps convert's
   promises: `convert 2` writes every DDA file once, then `convert` reads every DDA file once and
   replaces it whole in one atomic step, durably enough that a power cut leaves no name with
   bytes that were not its own.

   usage: job_floor FINAL_TREE SCRATCH
     FINAL_TREE  a data directory after a real run; the files ending .DDA in its DDA folder give the names and sizes
     SCRATCH     an empty directory on the same file system

   write-once: every file created and written once (O_CREAT|O_EXCL, write, close) by two writers,
               a thread taking every other file as convert's write-back does, then the DDA table
               and the serial counter once each: what `convert 2` must do at the least.
   rename:     every file read (open, read, close), its new bytes written to a temporary file
               and renamed over it: the atomic replacement that frees the old file's blocks.
   swap:       the same with convert's replacement: the temporary file swapped with the old file
               (renameat2 RENAME_EXCHANGE), the old file then taking a later file's bytes, in
               batches of 512 each after one syncfs, which runs in a thread of its own while the
               next batch is written; the temporary files removed at the end (no cut of a longer
               old file is counted).
   Each replacement round runs on its own copy, made by write-once right before it, as `convert`
   runs right after `convert 2`.
   prints: "write-once <ms> ms rename <ms> ms swap <ms> ms files <N>" and the job floors
   write-once + swap and write-once + rename, also as multiples of write-once. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { kBatch = 512 };

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

static void die(const char *what, const char *path) {
  perror(what);
  fprintf(stderr, "%s\n", path);
  exit(1);
}

struct file {
  char name[64];
  long size;
};

static struct file *files;
static size_t count;
static char buf[1 << 24];

static void put(const char *path, long size, int flags) {
  int fd = open(path, O_WRONLY | O_CREAT | flags, 0644);
  if (fd < 0) die("open", path);
  if (size > 0 && write(fd, buf, (size_t)size) != size) die("write", path);
  if (close(fd)) die("close", path);
}

static void get(const char *path, long size) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) die("open", path);
  if (read(fd, buf, (size_t)size) < 0) die("read", path);
  close(fd);
}

/* Every other file from `first` on, created in the data directory `root`. */
struct alternate {
  const char *root;
  size_t first;
};

static void *write_alternate(void *arg) {
  const struct alternate *files_of = arg;
  char path[4096];
  for (size_t i = files_of->first; i < count; i += 2) {
    snprintf(path, sizeof path, "%s/DDA/%s", files_of->root, files[i].name);
    put(path, files[i].size, O_EXCL);
  }
  return NULL;
}

/* Creates the data directory `root` with every file, the table and the counter. */
static double write_once(const char *root) {
  char path[4096];
  snprintf(path, sizeof path, "%s/DDA", root);
  if (mkdir(root, 0755) || mkdir(path, 0755)) die("mkdir", path);
  double t0 = now();
  struct alternate odd = {root, 1}, even = {root, 0};
  pthread_t writer;
  if (pthread_create(&writer, NULL, write_alternate, &odd)) die("pthread_create", root);
  write_alternate(&even);
  pthread_join(writer, NULL);
  snprintf(path, sizeof path, "%s/DDA.LST", root);
  put(path, 60 * (long)count, O_TRUNC);
  snprintf(path, sizeof path, "%s/SL.CNT", root);
  put(path, 19, O_TRUNC);
  return now() - t0;
}

static double replace_by_rename(const char *root) {
  char path[4096], temp[4096];
  double t0 = now();
  for (size_t i = 0; i < count; i++) {
    snprintf(path, sizeof path, "%s/DDA/%s", root, files[i].name);
    snprintf(temp, sizeof temp, "%s$", path);
    get(path, files[i].size);
    put(temp, files[i].size, O_EXCL);
    if (rename(temp, path)) die("rename", temp);
  }
  return now() - t0;
}

static void *sync_body(void *fd) {
  if (syncfs(*(int *)fd)) die("syncfs", "DDA");
  return NULL;
}

/* Swaps in batch `start`..`end` whose temporary files are set `set`. */
static void swap_batch(const char *dir, size_t start, size_t end, size_t set) {
  char path[4096], temp[4096];
  for (size_t i = start; i < end; i++) {
    snprintf(path, sizeof path, "%s/%s", dir, files[i].name);
    snprintf(temp, sizeof temp, "%s/%zu.DD$", dir, set * kBatch + (i - start));
    if (renameat2(AT_FDCWD, temp, AT_FDCWD, path, RENAME_EXCHANGE)) die("renameat2", temp);
  }
}

static double replace_by_swap(const char *root) {
  char path[4096], temp[4096], dir[4096];
  snprintf(dir, sizeof dir, "%s/DDA", root);
  int dir_fd = open(dir, O_RDONLY | O_DIRECTORY);
  if (dir_fd < 0) die("open", dir);
  double t0 = now();
  /* Each batch's sync runs in a thread while the next batch is written; then the batch is swapped
     in. Three sets of temporary files: batch k takes the old files that batch k - 3 swapped out,
     whose swaps the sync of batch k - 2 made durable. */
  pthread_t syncing;
  size_t last_start = 0;
  for (size_t k = 0, start = 0; start < count; k++, start += kBatch) {
    size_t end = start + kBatch < count ? start + kBatch : count;
    for (size_t i = start; i < end; i++) {
      snprintf(path, sizeof path, "%s/%s", dir, files[i].name);
      snprintf(temp, sizeof temp, "%s/%zu.DD$", dir, (k % 3) * kBatch + (i - start));
      get(path, files[i].size);
      put(temp, files[i].size, k < 3 ? O_EXCL : 0);
    }
    if (k > 0) {
      pthread_join(syncing, NULL);
      swap_batch(dir, last_start, start, (k - 1) % 3);
    }
    if (pthread_create(&syncing, NULL, sync_body, &dir_fd)) die("pthread_create", dir);
    last_start = start;
  }
  if (count > 0) {
    pthread_join(syncing, NULL);
    swap_batch(dir, last_start, count, ((count - 1) / kBatch) % 3);
  }
  for (size_t t = 0; t < 3 * kBatch && t < count; t++) {
    snprintf(temp, sizeof temp, "%s/%zu.DD$", dir, t);
    unlink(temp);
  }
  close(dir_fd);
  return now() - t0;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s FINAL_TREE SCRATCH\n", argv[0]);
    return 2;
  }
  char path[4096];
  snprintf(path, sizeof path, "%s/DDA", argv[1]);
  DIR *d = opendir(path);
  if (!d) die("opendir", path);
  size_t cap = 1024;
  files = malloc(cap * sizeof *files);
  for (struct dirent *e; (e = readdir(d)) != NULL;) {
    size_t n = strlen(e->d_name);
    if (n < 5 || n >= sizeof files[0].name || strcmp(e->d_name + n - 4, ".DDA") != 0) continue;
    struct stat st;
    snprintf(path, sizeof path, "%s/DDA/%s", argv[1], e->d_name);
    if (stat(path, &st)) die("stat", path);
    if (count == cap) files = realloc(files, (cap *= 2) * sizeof *files);
    strcpy(files[count].name, e->d_name);
    files[count].size = st.st_size < (long)sizeof buf ? (long)st.st_size : (long)sizeof buf;
    count++;
  }
  closedir(d);
  memset(buf, 'x', sizeof buf);

  char a[4096], b[4096], c[4096];
  snprintf(a, sizeof a, "%s/once", argv[2]);
  snprintf(b, sizeof b, "%s/rename", argv[2]);
  snprintf(c, sizeof c, "%s/swap", argv[2]);
  sync();
  double once = write_once(a);
  (void)write_once(b);
  double renamed = replace_by_rename(b);
  sync();
  (void)write_once(c);
  double swapped = replace_by_swap(c);
  printf("write-once %.0f ms rename %.0f ms swap %.0f ms files %zu; job floor: write-once + swap "
         "%.0f ms (%.2fx write-once), write-once + rename %.0f ms (%.2fx)\n",
         once * 1e3, renamed * 1e3, swapped * 1e3, count, (once + swapped) * 1e3,
         (once + swapped) / once, (once + renamed) * 1e3, (once + renamed) / once);
  return 0;
}
