// Throws what nobody catches, linked as the stub is (its run-time without a
// demangler, the C++ library static): the terminate message must still name
// the exception's type and its what().
#include <stdexcept>

int main() { throw std::runtime_error("probe's own exception"); }
