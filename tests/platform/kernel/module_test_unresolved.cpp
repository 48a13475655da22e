// A module that calls a function no library provides: the loader must refuse it.
extern "C" void NumbrelFunctionThatNoLibraryHas();

extern "C" __attribute__((visibility("default"))) void CallTheMissingFunction()
{
    NumbrelFunctionThatNoLibraryHas();
}
