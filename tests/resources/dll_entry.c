/* The whole code of the test DLLs that carry Numbrel's resources: an entry point that accepts
   every notification. Linked without the C runtime, so the DLLs stay small. */
int __stdcall NumbrelTestDllEntry(void* instance, unsigned reason, void* reserved)
{
    (void)instance;
    (void)reason;
    (void)reserved;
    return 1;
}
