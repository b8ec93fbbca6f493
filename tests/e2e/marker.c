/* marker.exe FILE [ARGS...]: what a Setup or Presetup program of the script
 * sees, written to FILE (a full path): its current folder, its command line,
 * and whether "pay" exists in the current folder yet (a Presetup program runs
 * before the extraction, a Setup program after it). */
#include <windows.h>
#include <stdio.h>

int main(int argc, char** argv) {
  char folder[MAX_PATH];
  FILE* f;
  if (argc < 2) return 2;
  if (GetCurrentDirectoryA(sizeof folder, folder) == 0) folder[0] = '\0';
  f = fopen(argv[1], "w");
  if (f == NULL) return 3;
  fprintf(f, "cwd=%s\ncmd=%s\npay=%s\n", folder, GetCommandLineA(),
          GetFileAttributesA("pay") != INVALID_FILE_ATTRIBUTES ? "yes" : "no");
  fclose(f);
  return 0;
}
