/* A shared module the dynamic-library tests load by path. */

int oruTestModuleAnswer(void);
int oruTestModuleAnswer(void)
{
   return 42;
}
