/* A stand-in for pkexec in tests, installed set-user-id root by the test that uses it: it runs its
 * arguments as root with PKEXEC_UID naming the caller and a cleared environment, as pkexec does
 * once the user has agreed. */
#define _GNU_SOURCE
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 127;
  char uid[64];
  snprintf(uid, sizeof uid, "PKEXEC_UID=%u", (unsigned)getuid());
  if (setgid(0) != 0 || setuid(0) != 0) return 127;
  char* env[] = {uid, "PATH=/usr/sbin:/usr/bin:/sbin:/bin", NULL};
  execve(argv[1], argv + 1, env);
  return 127;
}
