#include <cstdio>

int main()
{
  std::fputs("vellumine 0.1.4\n", stderr);
  return 0;
}
