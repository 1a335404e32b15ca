#include <iostream>

int main() {
  std::cout << "tidewatch\n";
  return 0;
}
