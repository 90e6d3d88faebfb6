// The baseline of the start-up benchmark: a C++ program that prints one line
// through the C++ library and waits, built like the plug-in.
#include <unistd.h>

#include <iostream>

int main() {
  std::cout << "1|8|tcp|127.0.0.1:1|netrpc|" << std::endl;
  ::pause();
  return 0;
}
