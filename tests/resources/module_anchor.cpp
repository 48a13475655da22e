// The test module's one function: a Linux module that carries Numbrel's resource section.
extern "C" __attribute__((visibility("default"))) int NumbrelResourceTestAnchor()
{
    return 0;
}
