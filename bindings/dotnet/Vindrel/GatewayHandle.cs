using System;
using System.Runtime.CompilerServices;
using Microsoft.Win32.SafeHandles;

namespace Vindrel
{
    /// <summary>A gateway of the library: released once, after the last call using it has
    /// returned, also when its owner was never disposed.</summary>
    internal sealed class GatewayHandle : SafeHandleZeroOrMinusOneIsInvalid
    {
        private GatewayHandle()
            : base(true)
        {
        }

        protected override bool ReleaseHandle()
        {
            NativeMethods.qr_destroy_gateway(handle);
            return true;
        }

        /// <summary>A new gateway, not yet initialised.</summary>
        internal static GatewayHandle Create()
        {
            NativeLoader.EnsureLoaded();
            return CreateLoaded();
        }

        // Apart from the loading: mono binds the exports a method calls when it compiles it.
        [MethodImpl(MethodImplOptions.NoInlining)]
        private static GatewayHandle CreateLoaded()
        {
            GatewayHandle created = NativeMethods.qr_create_gateway();
            if (created.IsInvalid)
            {
                created.SetHandleAsInvalid();
                throw new OutOfMemoryException("the library has no memory for a gateway");
            }
            return created;
        }
    }
}
